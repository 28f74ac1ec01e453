#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

}  // namespace

ReplaceFile::~ReplaceFile() {
    if (!temp_.empty()) unlink(temp_.c_str());
}

Status ReplaceFile::open(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) return Status::fail(STATUS_CREATE_FAILED, "cannot create file: no file name");
    std::string pattern = dir + "." + base + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const mode_t mode = newFileMode();
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return Status::fail(STATUS_CREATE_FAILED,
                            std::string("cannot create file: ") + std::strerror(errno));
    fchmod(fd, mode);
    close(fd);
    target_ = target;
    temp_ = name.data();
    return Status::success();
}

Status ReplaceFile::commit() {
    if (temp_.empty()) return Status::fail(STATUS_CREATE_FAILED, "cannot create file: not open");
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        return Status::fail(STATUS_CREATE_FAILED,
                            std::string("cannot replace file: ") + std::strerror(errno));
    temp_.clear();
    return Status::success();
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace xwdhost
