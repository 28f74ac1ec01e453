// XWD data handed over in memory, and XWD files written into memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "xwdhost/input.h"

namespace xwdimage {

// An output in memory that the module writes as a file (a kernel memory output under a name
// the kernel draws), for the life of the object: no temporary file, so writing to memory works
// whatever TMPDIR is.
class MemoryOutput {
public:
    MemoryOutput() = default;
    ~MemoryOutput();
    MemoryOutput(const MemoryOutput&) = delete;
    MemoryOutput& operator=(const MemoryOutput&) = delete;
    // Registers the output; false with words in `why`.
    bool create(std::string& why);
    // What to give the module in place of a path.
    const std::string& name() const { return name_; }
    // The bytes written so far (none while the module still has the output open): valid until
    // the object goes.
    bool bytes(const uint8_t*& data, size_t& size) const;

private:
    std::string name_;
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
