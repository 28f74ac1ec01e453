/*
 * Reads whole files, writes them through a buffer, and turns a path into a decoded bitmap. An
 * image is probed first: the module is asked about XWD, and otherwise the input is read into
 * memory and typed. Decoding then starts from the path for XWD and from the probe's bytes for the
 * rest. On the output side, bytes collect in a buffer between open and close, and the first
 * failure sticks in the status that close returns.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "xwdhost/host.h"
#include "xwdhost/imageio.h"
#include "xwdhost/input.h"

namespace xwdhost {

FileType sniff(const uint8_t* d, size_t n) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n >= 8 && std::memcmp(d, png, 8) == 0) return FileType::Png;
    if (n >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7') {
        static const FileType kinds[] = {FileType::Pbm, FileType::Pgm, FileType::Ppm,
                                         FileType::Pbm, FileType::Pgm, FileType::Ppm,
                                         FileType::Pam};
        // The digit is the index: "P5" gives '5' - '1' = 4, Pgm. The test above keeps it within 0
        // to 6.
        return kinds[d[1] - '1'];
    }
    return FileType::Unknown;
}

Status readFile(const std::string& path, std::vector<uint8_t>& out) {
    if (path.empty()) return Status::fail(STATUS_NO_FILE_NAME);
    std::error_code ec;
    // With `ec` this overload does not throw; a missing path counts as no directory, so fopen
    // reports it.
    if (std::filesystem::is_directory(path, ec))
        return Status::fail(STATUS_OPEN_FAILED, "cannot open file: is a directory");
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return Status::fail(STATUS_OPEN_FAILED, std::string("cannot open file: ") + std::strerror(errno));
    Status status;
    // Growing `out` can throw; catching it here lets the fclose below run on that path too.
    try {
        out.clear();
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
        // fread returns 0 at the end and on an error alike; only ferror tells them apart. Bytes
        // read before an error stay in `out`.
        if (std::ferror(f)) status = Status::fail(STATUS_READ_FAILED, "read error");
    } catch (const std::bad_alloc&) {
        status = Status::fail(STATUS_NO_MEMORY);
    }
    std::fclose(f);
    return status;
}

OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
}

Status OutputFile::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        status_ = Status::fail(STATUS_CREATE_FAILED,
                               std::string("cannot create file: ") + std::strerror(errno));
    return status_;
}

void OutputFile::flush() {
    // A failed open leaves a bad status, so the null file is not touched here.
    if (fill_ && status_.ok() && std::fwrite(buffer_.data(), 1, fill_, file_) != fill_)
        status_ = Status::fail(STATUS_WRITE_FAILED, std::string("write failed: ") + std::strerror(errno));
    // Emptied even after a failure: those bytes are dropped and the buffer can be reused.
    fill_ = 0;
}

// The pointer holds only until the next call, which may flush or reallocate. With 1048576 bytes of
// buffer and 1048000 filled, a request for 600 flushes and starts again at 0.
uint8_t* OutputFile::room(size_t size) {
    constexpr size_t kBlock = size_t(1) << 20;
    if (buffer_.size() - fill_ < size) {
        flush();
        if (buffer_.size() < size) buffer_.resize(std::max(size, kBlock));
    }
    return buffer_.data() + fill_;
}

void OutputFile::write(const uint8_t* data, size_t size) {
    if (!status_.ok()) return;
    if (size >= (size_t(1) << 20)) {  // large blocks go straight to the file
        // Buffered bytes came first, so they must reach the file first.
        flush();
        if (status_.ok() && size && std::fwrite(data, 1, size, file_) != size)
            status_ = Status::fail(STATUS_WRITE_FAILED, std::string("write failed: ") + std::strerror(errno));
        return;
    }
    if (size) std::memcpy(room(size), data, size);
    commit(size);
}

Status OutputFile::close() {
    if (!file_) return status_;
    flush();
    // fclose writes out what stdio still holds, so a full disk may show only here.
    const bool closed = std::fclose(file_) == 0;
    // Keeps the destructor from closing the file a second time.
    file_ = nullptr;
    if (status_.ok() && !closed)
        status_ = Status::fail(STATUS_WRITE_FAILED, std::string("write failed: ") + std::strerror(errno));
    return status_;
}

Status writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    OutputFile file;
    Status status = file.open(path);
    if (!status.ok()) return status;
    file.write(data.data(), data.size());
    return file.close();
}

namespace {
Status notImage() { return Status::fail(STATUS_BAD_FORMAT, "not an XWD, PNG or Netpbm image"); }
}  // namespace

Status probeImage(const std::string& path, ImageProbe& out) {
    out = ImageProbe{};
    // The module recognises an XWD file by its header: no need to read the file first.
    const Status asXwd = info(path, out.info);
    if (asXwd.ok()) {
        out.type = FileType::Xwd;
        return asXwd;
    }
    // The first bytes decide before the rest is read: a non-image costs nothing, whatever its size.
    FileType kind = FileType::Unknown;
    StreamOptions options;
    // The pixel limit applies while reading only when the input is no regular file, such as a
    // pipe.
    options.limitPixels = !isRegularFile(path);
    Status status = readInput(path, out.bytes, &kind, options);  // also tells a missing file or a directory
    if (status.code == STATUS_BAD_FORMAT) {  // no signature of ours, or too short for one
        out.bytes.clear();
        return status;
    }
    if (status.ok() && kind == FileType::Xwd) {  // looked like XWD, e.g. header cut short
        out.bytes.clear();
        // The module's own reason is kept unless it is merely a bad format, which gets the general
        // wording.
        return asXwd.code != STATUS_BAD_FORMAT ? asXwd : notImage();
    }
    if (!status.ok()) return status;
    out.type = kind;
    return status;
}

Status readImage(const std::string& path, Bitmap& out, FileType* type, const Progress* progress,
                 const DecodeOptions& options) {
    ImageProbe probe;
    const Status status = probeImage(path, probe);
    // Set before the status check, so a caller gets Unknown when the probe fails.
    if (type) *type = probe.type;
    if (!status.ok()) return status;
    if (probe.type == FileType::Xwd) return load(path, probe.info, out, progress ? *progress : Progress{});
    if (probe.type == FileType::Png) return decodePng(probe.bytes.data(), probe.bytes.size(), out, options);
    return decodeNetpbm(probe.bytes.data(), probe.bytes.size(), out, options);
}

}  // namespace xwdhost
