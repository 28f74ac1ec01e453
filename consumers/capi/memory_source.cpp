#include "memory_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace xwdimage {

TempFile::~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
}

int TempFile::open(std::string& why) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/xwdimage-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        why = "cannot create a temporary file in " + pattern.substr(0, pattern.rfind('/')) + ": " +
              std::strerror(errno);
        return -1;
    }
    path_ = name.data();
    return fd;
}

bool TempFile::create(std::string& why) {
    const int fd = open(why);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool TempFile::createWith(const void* data, size_t size, std::string& why) {
    const int fd = open(why);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = std::string("cannot write a temporary file: ") + std::strerror(n < 0 ? errno : ENOSPC);
            ::close(fd);
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    if (::close(fd) != 0) {
        why = std::string("cannot write a temporary file: ") + std::strerror(errno);
        return false;
    }
    return true;
}

MemorySource::~MemorySource() = default;

bool MemorySource::hold(const void* data, size_t size, std::string& name, std::string& why) {
    if (!file_.createWith(data, size, why)) return false;
    name = file_.path();
    return true;
}

}  // namespace xwdimage
