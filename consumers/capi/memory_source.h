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

// The caller's data as a kernel memory file (under a name the kernel draws) for the object's
// life: a copy of it, or the caller's bytes themselves.
class MemorySource {
public:
    MemorySource() = default;
    ~MemorySource();
    MemorySource(const MemorySource&) = delete;
    MemorySource& operator=(const MemorySource&) = delete;
    // Copies `size` bytes of `data` and sets `name` to what krnOpen is to open.
    bool hold(const void* data, size_t size, std::string& name, std::string& why);
    // The same without the copy: the bytes must outlive the object, unchanged.
    bool borrow(const void* data, size_t size, std::string& name, std::string& why);
    bool held() const { return !name().empty(); }
    const std::string& name() const { return borrowed_.empty() ? input_.name() : borrowed_; }
    // The bytes, the copy or the caller's.
    const uint8_t* data() const { return borrowed_.empty() ? input_.bytes().data() : data_; }
    size_t size() const { return borrowed_.empty() ? input_.bytes().size() : size_; }

private:
    xwdhost::MemoryInput input_;
    std::string borrowed_;  // the kernel's name for borrowed bytes
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace xwdimage
