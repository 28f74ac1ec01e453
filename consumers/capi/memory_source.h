// XWD data handed over in memory, and private temporary files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "xwdhost/input.h"

namespace xwdimage {

// A temporary file of this process only (mode 0600, in TMPDIR or /tmp), removed when the
// object goes, on every path.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Creates the file, empty and closed. False with the system's words in `why`.
    bool create(std::string& why);
    const std::string& path() const { return path_; }

private:
    int open(std::string& why);
    std::string path_;
};

// A copy of the caller's data, registered with the kernel as a memory file for the object's life.
class MemorySource {
public:
    MemorySource() = default;
    ~MemorySource();
    MemorySource(const MemorySource&) = delete;
    MemorySource& operator=(const MemorySource&) = delete;
    // Copies `size` bytes of `data` and sets `name` to what krnOpen is to open.
    bool hold(const void* data, size_t size, std::string& name, std::string& why);
    bool held() const { return !input_.name().empty(); }
    const std::string& name() const { return input_.name(); }
    const std::vector<uint8_t>& bytes() const { return input_.bytes(); }

private:
    xwdhost::MemoryInput input_;
};

}  // namespace xwdimage
