/*
 * Turns a path or a descriptor into a name the module can open, keeping the header and colour map
 * as they were when read. Both ways in end in adopt, which takes over the descriptor it is given.
 * A regular file is registered with the kernel as that descriptor plus its head; a pipe or other
 * stream is read whole into memory instead.
 */
#include "pinned_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "xwdfilter/kernel_extras.h"
#include "xwdhost/xwd_header.h"

namespace xwdimage {
namespace {

// Reads up to `size` bytes at `offset`; the count read, or -1.
ssize_t readAt(int fd, uint8_t* to, size_t size, off_t offset) {
    // pread may return fewer bytes than asked, so the loop runs until the count is met or the file
    // ends.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, to + done, size - done, offset + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

xwdhost::Status systemFailure(const std::string& what) {
    return xwdhost::Status::fail(STATUS_OPEN_FAILED, what + ": " + std::strerror(errno));
}

}  // namespace

uint64_t headBytes(const uint8_t* first, size_t got) {
    xwdhost::XwdHeader header;
    if (!xwdhost::parseXwdHeader(first, got, header)) return got;
    // Fields are taken as unsigned and summed in 64 bits, so large ones cannot wrap. An X11 header
    // of 110 bytes with 256 colours gives 110 + 12 * 256 = 3182.
    const uint64_t headerSize = uint32_t(header.get(xwdhost::XwdFieldId::HeaderSize));
    if (header.generation == 11) return headerSize + 12 * uint64_t(uint32_t(header.get(xwdhost::XwdFieldId::Ncolors)));
    const int64_t colours = header.get(xwdhost::XwdFieldId::WindowNcolors);  // signed: below zero reads none
    return headerSize + 8 * uint64_t(colours > 0 ? colours : 0);
}

HeldDescriptor::~HeldDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

bool HeldDescriptor::hold(int fd) {
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return fd_ >= 0;
}

PinnedInput::~PinnedInput() {
    if (!name_.empty()) krnMemFileUnregister(name_.c_str());
}

xwdhost::Status PinnedInput::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemFailure("cannot open file");
    return adopt(fd, path);
}

xwdhost::Status PinnedInput::openDescriptor(int fd) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return systemFailure("cannot use file descriptor " + std::to_string(fd));
    return adopt(own, "file descriptor " + std::to_string(fd));
}

xwdhost::Status PinnedInput::adopt(int fd, const std::string& label) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // The words come from errno, so they are built before close, which may overwrite it.
        const xwdhost::Status failed = systemFailure("cannot open file");
        ::close(fd);
        return failed;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return xwdhost::Status::fail(STATUS_OPEN_FAILED, "cannot open file: is a directory");
    }
    if (!S_ISREG(st.st_mode)) {  // a pipe has no second reading: take it whole, once
        // Once fdopen succeeds the stream owns fd and fclose closes it, so only the failure path
        // below closes fd directly.
        std::FILE* in = ::fdopen(fd, "rb");
        if (!in) {
            const xwdhost::Status failed = systemFailure("cannot open file");
            ::close(fd);
            return failed;
        }
        std::vector<uint8_t> bytes;
        xwdhost::Status status = xwdhost::readStream(in, bytes);
        std::fclose(in);
        if (status.ok()) status = memory_.open(std::move(bytes), label);
        return status;
    }
    uint8_t first[100];
    // Reading by offset starts at byte 0 wherever the caller's descriptor stands, and does not
    // move the position a duplicate shares with it.
    const ssize_t got = readAt(fd, first, sizeof first, 0);
    if (got < 0) {
        const xwdhost::Status failed = systemFailure("read error");
        ::close(fd);
        return failed;
    }
    const uint64_t fileSize = uint64_t(st.st_size);
    uint64_t want = headBytes(first, size_t(got));
    // The cap comes before the limit: a 500-byte file whose header claims 4 billion colours gives
    // 500 here, not a huge allocation.
    if (want > fileSize) want = fileSize;  // a short file: the length check says so
    if (want > kMaxPinnedHead) {
        ::close(fd);
        return xwdhost::Status::fail(STATUS_BAD_FORMAT, "header and colour map of " +
                                                           std::to_string(want) + " bytes");
    }
    std::vector<uint8_t> head(static_cast<size_t>(want));
    // The head can be shorter than the first read: one of 50 bytes needs no second read, while one
    // of 3182 needs 3082 more from offset 100.
    const size_t fromFirst = std::min(head.size(), size_t(got));
    if (fromFirst > 0) std::memcpy(head.data(), first, fromFirst);
    if (head.size() > fromFirst) {
        const ssize_t more = readAt(fd, head.data() + fromFirst, head.size() - fromFirst, off_t(fromFirst));
        if (more < 0) {
            const xwdhost::Status failed = systemFailure("read error");
            ::close(fd);
            return failed;
        }
        head.resize(fromFirst + size_t(more));  // cut short meanwhile
    }
    char name[KRN_MEMFILE_NAME_SIZE];
    const int32_t r = krnMemFileAddDescriptor(fd, head.data(), head.size(), name);  // owns fd
    if (r != KRN_MEMFILE_OK)
        return xwdhost::Status::fail(r == KRN_MEMFILE_NO_MEMORY ? STATUS_NO_MEMORY : STATUS_OPEN_FAILED,
                                     "cannot hand the file to the module (" + std::to_string(r) + ")");
    name_ = name;
    // Moving a vector keeps its buffer, so the address given to the kernel above stays valid.
    head_ = std::move(head);
    return xwdhost::Status::success();
}

}  // namespace xwdimage
