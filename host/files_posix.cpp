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
// A fixed table, so that the handler neither allocates nor locks: a slot is free (0), being
// filled (1) or holds a path (2). A temporary whose path does not fit, or that finds the table
// full, is only removed by its owner.
constexpr int kSlots = 128;
constexpr size_t kPathRoom = 4096;
struct Slot {
    std::atomic<int> state;
    char path[kPathRoom];
};
Slot slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free flags");

int remember(const char* path) {
    const size_t n = std::strlen(path);
    if (n >= kPathRoom) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(slots[i].path, path, n + 1);
            slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void forget(int slot) {
    if (slot >= 0) slots[slot].state.store(0);
}

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onInterrupt(int sig) {
    const int saved = errno;
    for (Slot& s : slots)
        if (s.state.load() == 2) unlink(s.path);
    errno = saved;
    // SA_RESETHAND restored the default action and SA_NODEFER leaves the signal unblocked:
    // this ends the process as the signal would have.
    raise(sig);
}

// Creating a temporary and remembering it happen with the interrupts held back, so that no
// temporary exists that the handler does not know.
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
    if (!temp_.empty() && !inPlace_) unlink(temp_.c_str());
    forget(slot_);
}

Status ReplaceFile::open(const std::string& target) {
    std::string real = target;
    if (!followLinks(real)) return createFailed("cannot create file", errno);
    const size_t slash = real.rfind('/');
    const std::string base = slash == std::string::npos ? real : real.substr(slash + 1);
    if (base.empty()) return Status::fail(STATUS_CREATE_FAILED, "cannot create file: no file name");
    struct stat old;
    const bool exists = stat(real.c_str(), &old) == 0;
    mode_t mode = newFileMode();
    if (exists) {
        if (S_ISDIR(old.st_mode)) return createFailed("cannot create file", EISDIR);
        // What the shell's redirection would be refused (faccessat asks as the effective user;
        // for root it allows everything but a read-only file system).
        if (faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
            return createFailed("cannot create file", errno);
        if (!S_ISREG(old.st_mode)) {  // a device or a FIFO: nothing to replace, write to it
            target_ = temp_ = real;
            inPlace_ = true;
            return Status::success();
        }
        mode = old.st_mode & 0777;
    }
    std::string pattern = directoryOf(real) + "." + base + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd;
    {
        HoldInterrupts hold;
        fd = mkstemp(name.data());
        if (fd < 0) return createFailed("cannot create file", errno);
        slot_ = remember(name.data());
    }
    if (exists && fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Not ours to give: keep the group if we may, else give the new group no more than
        // the old file gave everyone.
        struct stat now;
        if ((fchown(fd, uid_t(-1), old.st_gid) != 0 || fstat(fd, &now) != 0 || now.st_gid != old.st_gid))
            mode = mode_t((mode & ~mode_t(070)) | ((mode & 07) << 3));
    }
    fchmod(fd, mode);
    close(fd);
    target_ = real;
    temp_ = name.data();
    return Status::success();
}

Status ReplaceFile::commit() {
    if (temp_.empty()) return Status::fail(STATUS_CREATE_FAILED, "cannot create file: not open");
    if (!inPlace_ && std::rename(temp_.c_str(), target_.c_str()) != 0)
        return createFailed("cannot replace file", errno);
    temp_.clear();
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
        path_ = "/proc/self/fd/" + std::to_string(fd_);
        if (access(path_.c_str(), W_OK) == 0) return Status::success();
        close(fd_);  // no /proc: a file on disk instead
        fd_ = -1;
    }
#endif
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/.xwdtool-output-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    HoldInterrupts hold;
    fd_ = mkstemp(name.data());
    if (fd_ < 0) return createFailed("cannot create a scratch file", errno);
    path_ = name.data();
    removeOnClose_ = true;
    slot_ = remember(path_.c_str());
    return Status::success();
}

Status ScratchFile::copyToStandardOutput() {
    std::vector<uint8_t> buffer(size_t(1) << 20);
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(fd_, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::fail(STATUS_READ_FAILED, std::string("read error: ") + std::strerror(errno));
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
