// Plain files with the host's messages.
#include "xwdhost/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "xwdhost/stdio_reads.h"

namespace xwdhost {

// A failure to open leaves `out` as it was; a later one leaves in it the bytes read so far.
Status readFile(const std::string& path, std::vector<uint8_t>& out) {
    if (path.empty()) return Status::fail(STATUS_NO_FILE_NAME);
    std::error_code ec;
    // Asked first because opening a directory for reading can succeed on POSIX and fail only at
    // the read.
    if (std::filesystem::is_directory(path, ec))
        return Status::fail(STATUS_OPEN_FAILED, "cannot open file: is a directory");
    FILE* f = openForReading(path);
    if (!f)
        return Status::fail(STATUS_OPEN_FAILED, std::string("cannot open file: ") + std::strerror(errno));
    Status status;
    try {
        out.clear();
        uint8_t chunk[65536];
        size_t n;
        while ((n = readFully(f, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
        // A count of 0 ends the loop at the end of the file and on an error alike; ferror tells
        // them apart.
        if (std::ferror(f)) status = Status::fail(STATUS_READ_FAILED, "read error");
    } catch (const std::bad_alloc&) {
        status = Status::fail(STATUS_NO_MEMORY);
    }
    std::fclose(f);
    return status;
}

OutputFile::~OutputFile() {
    // Bytes still in buffer_ are not written here: a caller that wants them, and the final status,
    // must call close().
    if (file_) std::fclose(file_);
}

Status OutputFile::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        status_ = Status::fail(STATUS_CREATE_FAILED,
                               std::string("cannot create file: ") + std::strerror(errno));
    return status_;
}

// The first error sticks in status_: after it nothing more is written, but the buffer is still
// emptied so that callers can go on filling it.
void OutputFile::flush() {
    if (fill_ && status_.ok() && std::fwrite(buffer_.data(), 1, fill_, file_) != fill_)
        status_ = Status::fail(STATUS_WRITE_FAILED, std::string("write failed: ") + std::strerror(errno));
    fill_ = 0;
}

// Gives space for at least `size` bytes, which count only once commit() is called. The flush comes
// before the resize, so the pending bytes go out first: with 1,000,000 of 1,048,576 bytes filled,
// a request for 100,000 writes those and starts again at 0.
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
        // The buffered bytes precede this block in the file, so they must go first.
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
    // fclose writes out what stdio still holds, so its failure counts as a failed write.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (status_.ok() && !closed)
        status_ = Status::fail(STATUS_WRITE_FAILED, std::string("write failed: ") + std::strerror(errno));
    return status_;
}

Status writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    OutputFile file;
    Status status = file.open(path);
    if (!status.ok()) return status;
    // No check is needed here, since close() returns any error the write met.
    file.write(data.data(), data.size());
    return file.close();
}

}  // namespace xwdhost
