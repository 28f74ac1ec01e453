#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "xwdhost/files.h"

namespace xwdhost {
namespace {

// The mode a new file gets. Linux tells the umask in /proc/self/status; elsewhere the umask
// can only be read by setting it, which is done once.
mode_t newFileMode() {
    static std::once_flag once;
    static mode_t mode = 0644;
    std::call_once(once, [] {
        if (FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[256];
            unsigned mask = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, f))
                found = std::sscanf(line, "Umask: %o", &mask) == 1;
            std::fclose(f);
            if (found) {
                mode = mode_t(0666 & ~mask);
                return;
            }
        }
        const mode_t mask = umask(022);
        umask(mask);
        mode = mode_t(0666 & ~mask);
    });
    return mode;
}

Status createFailed(const char* what, int error) {
    return Status::fail(STATUS_CREATE_FAILED, std::string(what) + ": " + std::strerror(error));
}

// ---- temporaries the interrupt handler removes ----------------------------------------------
// A fixed table, so that the handler neither allocates nor locks: a slot is free (0), claimed
// for a temporary being created (1) or holds its path (2). A temporary whose path does not
// fit, or that finds the table full, is refused: none exists that the handler cannot remove.
constexpr int kSlots = 128;
constexpr size_t kPathRoom = 4096;
struct Slot {
    std::atomic<int> state;
    char path[kPathRoom];
};
Slot slots[kSlots];
// Set by the handler before it removes anything: no slot is claimed from then on.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free flags");

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onInterrupt(int sig) {
    const int saved = errno;
    interrupted.store(true);
    for (Slot& s : slots) {
        // A temporary being created on another thread (its interrupts held back) is waited
        // for: it is registered, or given up, in a few system calls.
        int state;
        while ((state = s.state.load()) == 1) {
        }
        if (state == 2) unlink(s.path);
    }
    errno = saved;
    // SA_RESETHAND restored the default action and SA_NODEFER leaves the signal unblocked:
    // this ends the process as the signal would have.
    raise(sig);
}

// Creating a temporary and registering it happen with the interrupts held back on this
// thread, between claim() and keep() or release(), so that no temporary exists that the
// handler does not know.
class HoldInterrupts {
public:
    HoldInterrupts() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kInterrupts) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~HoldInterrupts() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

// A slot for a temporary about to be created, or -1 (with errno) once an interrupt came or
// when the table is full.
int claim(size_t pathLength) {
    if (pathLength >= kPathRoom) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            // Claimed before the flag is read: a handler that set it waits for this slot.
            if (interrupted.load()) {
                slots[i].state.store(0);
                errno = EINTR;
                return -1;
            }
            return i;
        }
    }
    errno = EMFILE;
    return -1;
}

void keep(int slot, const char* path) {
    std::memcpy(slots[slot].path, path, std::strlen(path) + 1);
    slots[slot].state.store(2);
}

void forget(int slot) {
    if (slot >= 0) slots[slot].state.store(0);
}

// A temporary made from `pattern` (mkstemp's), open and registered with the handler: its fd,
// or -1 with errno.
int createTemporary(std::vector<char>& pattern, int& slot) {
    HoldInterrupts hold;
    slot = claim(std::strlen(pattern.data()));
    if (slot < 0) return -1;
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        forget(slot);
        slot = -1;
        errno = error;
        return -1;
    }
    keep(slot, pattern.data());
    return fd;
}

// A path that opens the file `fd` itself, whatever becomes of its name (Linux); empty where
// there is none.
std::string pathOfOpenFile(int fd) {
#if defined(__linux__)
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (access(path.c_str(), W_OK) == 0) return path;
#else
    (void)fd;
#endif
    return {};
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// `path` with its symbolic links followed to the file they name (which need not exist).
// False with errno set on a loop or a link that cannot be read.
bool followLinks(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> link(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0) return false;
        if (size_t(n) >= link.size()) continue;  // grew meanwhile: read it again
        const std::string to(link.data(), size_t(n));
        path = !to.empty() && to[0] == '/' ? to : directoryOf(path) + to;
    }
    errno = ELOOP;
    return false;
}

}  // namespace

void removeTemporariesOnInterrupt() {
    for (int s : kInterrupts) {
        struct sigaction old;
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = onInterrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(s, &sa, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

ReplaceFile::~ReplaceFile() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty()) unlink(temp_.c_str());
    forget(slot_);
}

namespace {

// Whether renaming a new file over `file` (which exists, with `st`) in its folder keeps what
// it was: the folder is ours to write, its sticky bit does not keep the file from us, and the
// file has no other names.
bool renameKeepsFile(const std::string& file, const struct stat& st) {
    if (st.st_nlink > 1) return false;
    const std::string dir = directoryOf(file);
    const std::string folder = dir.empty() ? "." : dir;
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    struct stat d;
    if (stat(folder.c_str(), &d) != 0) return false;
    const uid_t me = geteuid();
    if ((d.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && d.st_uid != me) return false;
    return true;
}

}  // namespace

Status ReplaceFile::open(const std::string& target) {
    std::string real = target;
    if (!followLinks(real)) return createFailed("cannot create file", errno);
    const size_t slash = real.rfind('/');
    const std::string base = slash == std::string::npos ? real : real.substr(slash + 1);
    if (base.empty()) return Status::fail(STATUS_CREATE_FAILED, "cannot create file: no file name");
    struct stat old;
    const bool exists = stat(real.c_str(), &old) == 0;
    mode_ = newFileMode();
    if (exists) {
        if (S_ISDIR(old.st_mode)) return createFailed("cannot create file", EISDIR);
        // What the shell's redirection would be refused (faccessat asks as the effective user;
        // for root it allows everything but a read-only file system).
        if (faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
            return createFailed("cannot create file", errno);
        if (!S_ISREG(old.st_mode)) {  // a device or a FIFO: nothing to replace, write to it
            target_ = writePath_ = real;
            inPlace_ = true;
            return Status::success();
        }
        if (!renameKeepsFile(real, old)) {
            const Status st = scratch_.open();
            if (!st.ok()) return st;
            target_ = real;
            writePath_ = scratch_.path();
            rewrite_ = true;
            return st;
        }
        mode_ = old.st_mode & 07777;
        uid_ = long(old.st_uid);
        gid_ = long(old.st_gid);
    }
    std::string pattern = directoryOf(real) + "." + base + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = createTemporary(name, slot_);
    if (fd_ < 0) return createFailed("cannot create file", errno);
    target_ = real;
    temp_ = name.data();
    writePath_ = pathOfOpenFile(fd_);
    if (writePath_.empty()) writePath_ = temp_;
    return Status::success();
}

Status ReplaceFile::commit() {
    if (writePath_.empty()) return Status::fail(STATUS_CREATE_FAILED, "cannot create file: not open");
    if (inPlace_) {
        writePath_.clear();
        return Status::success();
    }
    if (rewrite_) {
        // The finished output into the existing file: its inode, links, owner and mode stay.
        struct stat before;
        const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return createFailed("cannot create file", errno);
        const bool known = fstat(fd, &before) == 0;
        Status st = scratch_.copyOver(fd);
        // A write clears setuid and setgid; the owner (or root) sets them again.
        struct stat after;
        if (known && fstat(fd, &after) == 0 && (after.st_mode & 07777) != (before.st_mode & 07777))
            fchmod(fd, before.st_mode & 07777);
        if (close(fd) != 0 && st.ok())
            st = Status::fail(STATUS_WRITE_FAILED, std::string("write failed: ") + std::strerror(errno));
        writePath_.clear();
        return st;
    }
    if (uid_ >= 0 && fchown(fd_, uid_t(uid_), gid_t(gid_)) != 0) {
        // Not ours to give: keep the group if we may, else give the new group no more than
        // the old file gave everyone, and no setuid or setgid.
        struct stat now;
        if (fchown(fd_, uid_t(-1), gid_t(gid_)) != 0 || fstat(fd_, &now) != 0 || now.st_gid != gid_t(gid_))
            mode_ = (mode_ & ~unsigned(070 | S_ISUID | S_ISGID)) | ((mode_ & 07) << 3);
        else
            mode_ &= ~unsigned(S_ISUID);
    }
    fchmod(fd_, mode_t(mode_));  // after the owner: a change of owner clears setuid
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) return createFailed("cannot replace file", errno);
    close(fd_);
    fd_ = -1;
    temp_.clear();
    writePath_.clear();
    forget(slot_);
    slot_ = -1;
    return Status::success();
}

ScratchFile::~ScratchFile() {
    if (fd_ >= 0) close(fd_);
    if (removeOnClose_) unlink(path_.c_str());
    forget(slot_);
}

Status ScratchFile::open() {
#if defined(__linux__) && defined(MFD_CLOEXEC)
    fd_ = memfd_create("xwdtool-output", MFD_CLOEXEC);
    if (fd_ >= 0) {
        path_ = pathOfOpenFile(fd_);
        if (!path_.empty()) return Status::success();
        close(fd_);  // no /proc: a file on disk instead
        fd_ = -1;
    }
#endif
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/.xwdtool-output-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = createTemporary(name, slot_);
    if (fd_ < 0) return createFailed("cannot create a scratch file", errno);
    path_ = name.data();
    removeOnClose_ = true;
    return Status::success();
}

Status ScratchFile::copyOver(int out) {
    std::vector<uint8_t> buffer(size_t(1) << 20);
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(fd_, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return readError(errno);
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = pwrite(out, buffer.data() + done, size_t(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                return Status::fail(STATUS_WRITE_FAILED,
                                    std::string("write failed: ") + std::strerror(w < 0 ? errno : EIO));
            done += w;
        }
        at += n;
    }
    if (ftruncate(out, at) != 0)
        return Status::fail(STATUS_WRITE_FAILED, std::string("write failed: ") + std::strerror(errno));
    return Status::success();
}

Status ScratchFile::copyToStandardOutput() {
    std::vector<uint8_t> buffer(size_t(1) << 20);
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(fd_, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return readError(errno);
        if (n == 0) return Status::success();
        const Status st = writeStandardOutput(buffer.data(), size_t(n));
        if (!st.ok()) return st;
        at += n;
    }
}

Status writeStandardOutput(const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return Status::fail(STATUS_WRITE_FAILED,
                                std::string("write failed: ") + std::strerror(n < 0 ? errno : EIO));
        data += n;
        size -= size_t(n);
    }
    return Status::success();
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool stdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

}  // namespace xwdhost
