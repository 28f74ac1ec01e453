#include "xwdhost/input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#elif defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "xwdfilter/kernel.h"
#include "xwdfilter/kernel_extras.h"
#include "xwdhost/extent.h"
#include "xwdhost/file_io.h"
#include "xwdhost/host.h"
#include "xwdhost/netpbm.h"
#include "xwdhost/png.h"
#include "xwdhost/stdio_reads.h"
#include "xwdhost/streamed_input.h"
#include "xwdhost/xwd_header.h"

namespace xwdhost {
namespace {

Status notAnImage() { return Status::fail(STATUS_BAD_FORMAT, "not an XWD, PNG or Netpbm image"); }

// Why `got` first bytes of no type of ours are refused.
}  // namespace

Status unknownType(size_t got) {
    if (got < kTypeBytes)
        return Status::fail(STATUS_BAD_FORMAT, "not an XWD, PNG or Netpbm image (" + std::to_string(got) +
                                                   (got == 1 ? " byte)" : " bytes)"));
    return notAnImage();
}

FileType detectType(const uint8_t* data, size_t size) {
    if (xwdSignature(data, size) != 0) return FileType::Xwd;
    return sniff(data, size);
}

namespace {

// Bytes of `in` appended to `out` until it holds `want` or the stream ends; false on a read
// error. Room grows with the bytes that come, doubling, never past `room`: an input whose
// header promises much costs only what arrives.
bool readUpTo(std::FILE* in, std::vector<uint8_t>& out, uint64_t want, uint64_t room) {
    constexpr size_t kStep = size_t(1) << 20;
    while (out.size() < want) {
        const size_t at = out.size();
        const size_t step = size_t(std::min<uint64_t>(want - at, kStep));
        if (at + step > out.capacity())
            out.reserve(size_t(std::max<uint64_t>(at + step, std::min<uint64_t>(room, 2 * uint64_t(out.capacity())))));
        out.resize(at + step);
        const size_t n = readFully(in, out.data() + at, step);
        out.resize(at + n);
        if (n < step) break;
    }
    return !std::ferror(in);
}

}  // namespace

namespace {

// readStream, or with `total`, its first part: when an XWD image's header has given its extent
// and every check has passed, *total gets that extent and the rest is left to the caller (0
// when the whole image is in `out` already or the stream ended, and for other types).
Status readStreamUntil(std::FILE* in, std::vector<uint8_t>& out, FileType* type, const StreamOptions& options,
                       uint64_t* total) {
    if (type) *type = FileType::Unknown;
    if (total) *total = 0;
    // Unbuffered, before its first read: stdio would read a block ahead, and the bytes after
    // the image would be gone from a pipe that another program reads next. The reads are of
    // what the header asks for, so few and large.
    std::setvbuf(in, nullptr, _IONBF, 0);
#if defined(__linux__)
    // A pipe of 1 MiB (the most an unprivileged process may ask for, by default) instead of
    // 64 KiB: a 33 MB picture comes through in half the time, with a sixteenth of the switches
    // between the writer and us. Where it is refused, the pipe stays as it was.
    struct stat st;
    if (fstat(fileno(in), &st) == 0 && S_ISFIFO(st.st_mode)) (void)fcntl(fileno(in), F_SETPIPE_SZ, 1 << 20);
#endif
    try {
        out.clear();
        uint8_t first[kTypeBytes];
        const size_t got = readFully(in, first, sizeof first);
        if (std::ferror(in)) return readError(errno);
        const FileType kind = detectType(first, got);
        if (kind == FileType::Unknown) return unknownType(got);
        if (type) *type = kind;
        out.assign(first, first + got);
        if (got < kTypeBytes) return Status::success();
        // Only as far as the image's own header says it reaches: an endless stream (a pipe
        // from /dev/zero after a header) costs what the picture costs, and bytes after the
        // image are left unread.
        const uint64_t cap = streamByteLimit(options.maxPixels);
        DecodeOptions limit;
        limit.maxPixels = options.maxPixels;
        Extent at;
        bool sized = false;
        for (;;) {
            at = imageExtent(kind, out.data(), out.size(), options.headerOnly, at);
            if (!sized && options.limitPixels && !options.headerOnly && at.width && at.height) {
                sized = true;
                const Status st = checkPixelLimit(at.width, at.height, limit);
                if (!st.ok()) {
                    out.clear();
                    return st;
                }
            }
            if (at.kind == Extent::Ends) {
                out.resize(size_t(std::min<uint64_t>(at.bytes, out.size())));
                break;
            }
            if (at.kind == Extent::Unsized) break;
            const uint64_t have = out.size();
            uint64_t want = at.bytes > have ? at.bytes : have + std::max<uint64_t>(uint64_t(1) << 16, have / 2);
            if (at.final && at.bytes > cap) {
                out.clear();
                return Status::fail(STATUS_NO_MEMORY, "input too large: its header asks for " +
                                                          std::to_string(at.bytes) + " bytes, above the " +
                                                          std::to_string(cap) + " that the pixel limit allows a stream");
            }
            if (have >= cap || at.bytes > cap) {
                out.clear();
                return Status::fail(STATUS_NO_MEMORY, "input too large: no end of the image in the first " +
                                                          std::to_string(cap) + " bytes, the most that the pixel limit allows a stream");
            }
            want = std::min(want, cap);
            if (total && at.final && kind == FileType::Xwd) {
                *total = want;
                return Status::success();
            }
            if (!readUpTo(in, out, want, at.final ? want : cap))
                return readError(errno);
            if (out.size() < want) break;  // the stream ended: the decoder tells what is missing
        }
        out.shrink_to_fit();
        return Status::success();
    } catch (const std::bad_alloc&) {
        out.clear();
        return Status::fail(STATUS_NO_MEMORY);
    }
}

}  // namespace

Status readStream(std::FILE* in, std::vector<uint8_t>& out, FileType* type, const StreamOptions& options) {
    return readStreamUntil(in, out, type, options, nullptr);
}

Status readInput(const std::string& path, std::vector<uint8_t>& out, FileType* type,
                 const StreamOptions& options) {
    if (type) *type = FileType::Unknown;
    if (path.empty()) return Status::fail(STATUS_NO_FILE_NAME);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return Status::fail(STATUS_OPEN_FAILED, "cannot open file: is a directory");
    std::FILE* f = openForReading(path);
    if (!f) return Status::fail(STATUS_OPEN_FAILED, std::string("cannot open file: ") + std::strerror(errno));
    const Status status = readStream(f, out, type, options);
    std::fclose(f);
    return status;
}

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::string kernelPathOf(const std::string& path) {
    const size_t n = sizeof KRN_MEMFILE_PREFIX - 1;
    return path.compare(0, n, KRN_MEMFILE_PREFIX) == 0 ? "./" + path : path;
}

MemoryInput::~MemoryInput() {
    if (!name_.empty()) krnMemFileUnregister(name_.c_str());
}

Status MemoryInput::open(std::vector<uint8_t> bytes, const std::string& label) {
    try {
        if (!name_.empty()) {
            if (krnMemFileUnregister(name_.c_str()) != KRN_MEMFILE_OK)
                return Status::fail(STATUS_BAD_POINTER, "memory input still open");
            name_.clear();
        }
        bytes_ = std::move(bytes);
        // A name the kernel draws: no name that a caller passes in can reach these bytes.
        char name[KRN_MEMFILE_NAME_SIZE];
        const int32_t r = krnMemFileAdd(bytes_.data(), bytes_.size(), name);
        if (r != KRN_MEMFILE_OK)
            return Status::fail(r == KRN_MEMFILE_NO_MEMORY ? STATUS_NO_MEMORY : STATUS_OPEN_FAILED,
                                "cannot register memory input " + label + " (" + std::to_string(r) + ")");
        name_ = name;
        return Status::success();
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
}

Input::Input() = default;
Input::~Input() = default;

const std::string& Input::kernelName() const {
    if (streamed_) return streamed_->name();
    return memory_.name().empty() ? path_ : memory_.name();
}

Status Input::open(const std::string& name, const StreamOptions& options) {
    type_ = FileType::Unknown;
    probe_ = FileProbe{};
    headerOnly_ = false;
    path_ = kernelPathOf(name);
    std::vector<uint8_t> bytes;
    Status status;
    std::string label = "stdin";
    streamed_.reset();
    if (name == "-") {
#if defined(__linux__)
        // Standard input that is a regular file, not read from yet: the file itself, which
        // /dev/stdin opens anew and the kernel then reads in place instead of through memory
        // (where /dev/stdin is that same file).
        struct stat in, named;
        if (fstat(STDIN_FILENO, &in) == 0 && S_ISREG(in.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) == 0 &&
            stat("/dev/stdin", &named) == 0 && named.st_dev == in.st_dev && named.st_ino == in.st_ino)
            return open("/dev/stdin", options);
#endif
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        if (options.overlap) return openStreamed(stdin, false, options, label);
        status = readStream(stdin, bytes, &type_, options);
    } else {
        std::error_code ec;
        const auto kind = std::filesystem::status(name, ec).type();
        if (ec || kind == std::filesystem::file_type::not_found ||
            kind == std::filesystem::file_type::directory)
            return Status::success();  // the readers tell why
        if (kind == std::filesystem::file_type::regular) {
            // One open for the host's checks: the type, and for XWD fltInfo and the length.
            probeFile(path_, probe_);
            type_ = probe_.type;
            return Status::success();
        }
        const size_t slash = name.find_last_of("/\\");
        label = slash == std::string::npos ? name : name.substr(slash + 1);
        if (options.overlap) {
            std::FILE* f = openForReading(name);
            if (f) return openStreamed(f, true, options, label);
        }
        status = readInput(name, bytes, &type_, options);
    }
    if (!status.ok()) return status;
    headerOnly_ = options.headerOnly;
    return memory_.open(std::move(bytes), label);
}

Status Input::openStreamed(std::FILE* in, bool owned, const StreamOptions& options, const std::string& label) {
    std::vector<uint8_t> head;
    uint64_t total = 0;
    Status status = readStreamUntil(in, head, &type_, options, &total);
    if (status.ok() && total > head.size()) {
        std::unique_ptr<StreamedInput> streamed(new (std::nothrow) StreamedInput);
        if (streamed && streamed->reserve(total)) {
            const Status started = streamed->start(in, owned, head);
            if (started.ok()) streamed_ = std::move(streamed);
            return started;
        }
        // No block of the image's size: the stream is read as before, growing with what comes,
        // so that a header that promises much costs only what arrives.
        try {
            if (!readUpTo(in, head, total, total))
                status = readError(errno);
        } catch (const std::bad_alloc&) {
            status = Status::fail(STATUS_NO_MEMORY);
        }
    }
    if (owned) std::fclose(in);
    if (!status.ok()) return status;
    headerOnly_ = options.headerOnly;
    return memory_.open(std::move(head), label);
}

Status Input::finishStream() {
    return streamed_ ? streamed_->finish() : Status::success();
}

Status Input::open(std::vector<uint8_t> bytes, const std::string& label) {
    path_.clear();
    streamed_.reset();
    probe_ = FileProbe{};
    headerOnly_ = false;
    type_ = detectType(bytes.data(), bytes.size());
    if (type_ == FileType::Unknown) return unknownType(bytes.size());
    return memory_.open(std::move(bytes), label);
}

Status openInput(const std::string& name, Input& in, const StreamOptions& options) {
    return in.open(name, options);
}

Status readImage(const MemoryInput& input, Bitmap& out, FileType* type, const Progress* progress,
                 const DecodeOptions& options) {
    if (type) *type = FileType::Unknown;
    const std::vector<uint8_t>& bytes = input.bytes();
    const FileType kind = detectType(bytes.data(), bytes.size());
    if (kind == FileType::Xwd) {
        ImageInfo inf{};
        const Status status = info(input.name(), inf);
        if (!status.ok()) return status;
        if (type) *type = kind;
        return load(input.name(), out, progress ? *progress : Progress{});
    }
    if (kind == FileType::Unknown) return unknownType(bytes.size());
    if (type) *type = kind;
    if (kind == FileType::Png) return decodePng(bytes.data(), bytes.size(), out, options);
    return decodeNetpbm(bytes.data(), bytes.size(), out, options);
}

bool xwdRequiredBytes(const uint8_t* h, size_t n, uint64_t& required) {
    XwdHeader header;
    if (!parseXwdHeader(h, n, header)) return false;
    auto field = [&header](XwdFieldId id) { return uint32_t(header.get(id)); };
    const uint64_t headerSize = field(XwdFieldId::HeaderSize);
    if (header.generation == 11) {
        const uint32_t format = field(XwdFieldId::PixmapFormat), depth = field(XwdFieldId::PixmapDepth);
        const uint32_t width = field(XwdFieldId::PixmapWidth), height = field(XwdFieldId::PixmapHeight);
        const uint32_t pad = field(XwdFieldId::BitmapPad), bytesPerLine = field(XwdFieldId::BytesPerLine);
        const uint32_t ncolors = field(XwdFieldId::Ncolors);
        // ncolors is taken as it stands (the module's limit depends on the depth): the sum is
        // 64-bit, and a file too short for its colour map is short whatever the limit.
        if (bytesPerLine == 0 || width == 0 || height == 0) return false;
        if ((pad != 8 && pad != 16 && pad != 32) || format > 2) return false;
        // XYPixmap: one plane of rows per bit of depth (imageBytes).
        if (format == 1 && (depth == 0 || depth > 32)) return false;
        if (format == 0 && depth != 1) return false;
        required = headerSize + 12 * uint64_t(ncolors) + header.imageBytes();
        return true;
    }
    const uint32_t planes = field(XwdFieldId::DisplayPlanes), format = field(XwdFieldId::PixmapFormat);
    const int32_t width = int32_t(field(XwdFieldId::PixmapWidth)), height = int32_t(field(XwdFieldId::PixmapHeight));
    const int64_t ncolors = header.get(XwdFieldId::WindowNcolors);  // signed 16 bits
    if (planes < 1 || planes > 8 || format > 1 || width < 1 || height < 1) return false;
    if (ncolors < 0 || ncolors > 256) return false;
    required = headerSize + 8 * uint64_t(ncolors) + header.imageBytes();
    return true;
}

Status checkXwdLength(const std::string& kernelName) {
    const int32_t file = krnOpen(kernelName.c_str(), KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
    if (file < 0) return Status::success();  // the module's open tells why
    uint8_t header[100];
    const int32_t got = krnRead(file, header, sizeof header);
    const int64_t length = krnFileLength(file);
    krnClose(file);
    return xwdLengthVerdict(header, got > 0 ? size_t(got) : 0, length);
}

Status xwdLengthVerdict(const uint8_t* header, size_t got, int64_t length) {
    uint64_t required = 0;
    if (got == 0 || length < 0 || !xwdRequiredBytes(header, got, required))
        return Status::success();
    if (uint64_t(length) >= required) return Status::success();
    return Status::fail(STATUS_READ_FAILED, "file ends early: " + std::to_string(length) + " of " +
                                                std::to_string(required) + " bytes");
}

}  // namespace xwdhost
