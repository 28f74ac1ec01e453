#include "memory_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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

MemorySource::~MemorySource() = default;

bool MemorySource::hold(const void* data, size_t size, std::string& name, std::string& why) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const xwdhost::Status st = input_.open(std::vector<uint8_t>(p, p + size), "xwdimage");
    if (!st.ok()) {
        why = xwdhost::describe(st);
        return false;
    }
    name = input_.name();
    return true;
}

}  // namespace xwdimage
