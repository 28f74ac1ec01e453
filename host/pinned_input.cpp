/*
 * Opens an input by path or from a caller's descriptor and makes its bytes available to the
 * kernel. Both ways in end in adopt, which takes over the descriptor it is given and tells by its
 * kind what follows. A regular file is registered under a name the kernel reads it by, and the
 * host keeps only the header and colour map in head_. Input that is neither a directory nor a
 * regular file is read to its end into memory_ instead.
 */
#include "xwdhost/pinned_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "xwdfilter/kernel_extras.h"
#include "xwdhost/xwd_header.h"

namespace xwdhost {
namespace {

// The run-time's descriptor calls: the kernel reads a pinned file through the same run-time.
#ifdef _WIN32
using Offset = int64_t;
// Without _O_BINARY the run-time would translate line ends and take a Ctrl-Z byte as the end of
// the file.
int openReadOnly(const char* path) { return ::_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT); }
int duplicate(int fd) { return ::_dup(fd); }
void closeDescriptor(int fd) { ::_close(fd); }
// Whether `fd` is a directory, a regular file (its size in `size`), or neither.
bool kindOf(int fd, bool& directory, bool& regular, uint64_t& size) {
    struct _stati64 st {};
    if (::_fstati64(fd, &st) != 0) return false;
    directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
    regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    size = uint64_t(st.st_size);
    return true;
}
int64_t readSome(int fd, uint8_t* to, size_t size, Offset at) {
    // This moves the file position, which duplicates of a descriptor share; the pread of the other
    // branch leaves it alone.
    if (::_lseeki64(fd, at, SEEK_SET) < 0) return -1;
    // _read returns its count as an int, so a request is capped at 2^30 bytes; readAt loops for
    // the rest.
    return ::_read(fd, to, unsigned(std::min<size_t>(size, 1u << 30)));
}
std::FILE* streamOf(int fd) { return ::_fdopen(fd, "rb"); }
#else
using Offset = off_t;
// Again when a signal interrupts it: a FIFO's open waits for its writer.
int openReadOnly(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
// Sets close-on-exec in the same step as the copy, which plain dup would not do.
int duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
void closeDescriptor(int fd) { ::close(fd); }
bool kindOf(int fd, bool& directory, bool& regular, uint64_t& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    directory = S_ISDIR(st.st_mode);
    regular = S_ISREG(st.st_mode);
    size = uint64_t(st.st_size);
    return true;
}
int64_t readSome(int fd, uint8_t* to, size_t size, Offset at) {
    for (;;) {
        const ssize_t n = ::pread(fd, to, size, at);
        if (n >= 0 || errno != EINTR) return n;
    }
}
std::FILE* streamOf(int fd) { return ::fdopen(fd, "rb"); }
#endif

// Reads up to `size` bytes at `offset`; the count read, or -1.
int64_t readAt(int fd, uint8_t* to, size_t size, Offset offset) {
    // Joins short reads, so a count below `size` means that the file ended there; an error drops
    // what was already read.
    size_t done = 0;
    while (done < size) {
        const int64_t n = readSome(fd, to + done, size - done, offset + Offset(done));
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return int64_t(done);
}

// Reads errno, so call it before closeDescriptor, which may change errno.
Status systemFailure(const std::string& what) {
    return Status::fail(STATUS_OPEN_FAILED, what + ": " + std::strerror(errno));
}

}  // namespace

// How many bytes from the start hold header and colour map: a generation 11 header of 100 bytes
// with 256 colours gives 100 + 12 * 256 = 3172. The sum is made in 64 bits, so 32-bit fields
// cannot wrap it. Where no header parses, the bytes already read are all that is asked for.
uint64_t headBytes(const uint8_t* first, size_t got) {
    XwdHeader header;
    if (!parseXwdHeader(first, got, header)) return got;
    const uint64_t headerSize = uint32_t(header.get(XwdFieldId::HeaderSize));
    if (header.generation == 11) return headerSize + 12 * uint64_t(uint32_t(header.get(XwdFieldId::Ncolors)));
    const int64_t colours = header.get(XwdFieldId::WindowNcolors);  // signed: below zero reads none
    return headerSize + 8 * uint64_t(colours > 0 ? colours : 0);
}

HeldDescriptor::~HeldDescriptor() {
    if (fd_ >= 0) closeDescriptor(fd_);
}

bool HeldDescriptor::hold(int fd) {
    fd_ = duplicate(fd);
    return fd_ >= 0;
}

PinnedInput::~PinnedInput() {
    // name_ is empty when nothing was registered: after a failed open, or for input held in
    // memory_.
    if (!name_.empty()) krnMemFileUnregister(name_.c_str());
}

Status PinnedInput::open(const std::string& path) {
    const int fd = openReadOnly(path.c_str());
    if (fd < 0) return systemFailure("cannot open file");
    return adopt(fd, path);
}

Status PinnedInput::openDescriptor(int fd) {
    // adopt closes or hands on what it gets, so it gets a duplicate and the caller's descriptor
    // stays open.
    const int own = duplicate(fd);
    if (own < 0) return systemFailure("cannot use file descriptor " + std::to_string(fd));
    return adopt(own, "file descriptor " + std::to_string(fd));
}

Status PinnedInput::adopt(int fd, const std::string& label) {
    bool directory = false, regular = false;
    uint64_t fileSize = 0;
    if (!kindOf(fd, directory, regular, fileSize)) {
        const Status failed = systemFailure("cannot open file");
        closeDescriptor(fd);
        return failed;
    }
    if (directory) {
        closeDescriptor(fd);
        return Status::fail(STATUS_OPEN_FAILED, "cannot open file: is a directory");
    }
    if (!regular) {  // a pipe has no second reading: take it whole, once
        // Once the stream exists it owns fd, and fclose closes both; only a failed streamOf leaves
        // fd to be closed here.
        std::FILE* in = streamOf(fd);
        if (!in) {
            const Status failed = systemFailure("cannot open file");
            closeDescriptor(fd);
            return failed;
        }
        std::vector<uint8_t> bytes;
        Status status = readStream(in, bytes);
        std::fclose(in);
        if (status.ok()) status = memory_.open(std::move(bytes), label);
        return status;
    }
    uint8_t first[100];
    const int64_t got = readAt(fd, first, sizeof first, 0);
    if (got < 0) {
        const Status failed = systemFailure("read error");
        closeDescriptor(fd);
        return failed;
    }
    uint64_t want = headBytes(first, size_t(got));
    if (want > fileSize) want = fileSize;  // a short file: the length check says so
    // Tested after the cut to the file's size, so a small file that claims a huge colour map is
    // not refused here, and the allocation below stays within the limit.
    if (want > kMaxPinnedHead) {
        closeDescriptor(fd);
        return Status::fail(STATUS_BAD_FORMAT, "header and colour map of " + std::to_string(want) + " bytes");
    }
    std::vector<uint8_t> head(static_cast<size_t>(want));
    // With 3172 bytes wanted and 100 read, 100 are copied and 3072 more are read from offset 100;
    // if fewer are wanted than were read, the surplus is left out.
    const size_t fromFirst = std::min(head.size(), size_t(got));
    if (fromFirst > 0) std::memcpy(head.data(), first, fromFirst);
    if (head.size() > fromFirst) {
        const int64_t more = readAt(fd, head.data() + fromFirst, head.size() - fromFirst, Offset(fromFirst));
        if (more < 0) {
            const Status failed = systemFailure("read error");
            closeDescriptor(fd);
            return failed;
        }
        head.resize(fromFirst + size_t(more));  // cut short meanwhile
    }
    char name[KRN_MEMFILE_NAME_SIZE];
    const int32_t r = krnMemFileAddDescriptor(fd, head.data(), head.size(), name);  // owns fd
    if (r != KRN_MEMFILE_OK)
        return Status::fail(r == KRN_MEMFILE_NO_MEMORY ? STATUS_NO_MEMORY : STATUS_OPEN_FAILED,
                            "cannot hand the file to the module (" + std::to_string(r) + ")");
    // Set only after the registration succeeded, since the destructor unregisters whatever name
    // stands here.
    name_ = name;
    head_ = std::move(head);
    return Status::success();
}

}  // namespace xwdhost
