/*
 * Gives memory a name that the module can open like a file, by registering it with the kernel. An
 * output is created, written by the module under its name and then read back; a source either
 * borrows the caller's bytes or holds a copy. The destructors unregister the names drawn here, so
 * a name must not be used after its object goes.
 */
#include "memory_source.h"

#include <cstdint>
#include <string>
#include <vector>

#include "xwdfilter/kernel_extras.h"

namespace xwdimage {

MemoryOutput::~MemoryOutput() {
    if (!name_.empty()) krnMemFileUnregister(name_.c_str());
}

bool MemoryOutput::create(std::string& why) {
    char name[KRN_MEMFILE_NAME_SIZE];
    const int32_t r = krnMemFileAddOutput(name);
    if (r != KRN_MEMFILE_OK) {
        why = r == KRN_MEMFILE_NO_MEMORY ? "out of memory" : "cannot make an output in memory (" + std::to_string(r) + ")";
        return false;
    }
    name_ = name;
    return true;
}

bool MemoryOutput::bytes(const uint8_t*& data, size_t& size) const {
    const void* at = nullptr;
    uint64_t n = 0;
    if (name_.empty() || krnMemFileOutput(name_.c_str(), &at, &n) != KRN_MEMFILE_OK) return false;
    data = static_cast<const uint8_t*>(at);
    size = size_t(n);
    return true;
}

MemorySource::~MemorySource() {
    if (!borrowed_.empty()) krnMemFileUnregister(borrowed_.c_str());
}

bool MemorySource::borrow(const void* data, size_t size, std::string& name, std::string& why) {
    char drawn[KRN_MEMFILE_NAME_SIZE];
    const int32_t r = krnMemFileAdd(data, size, drawn);
    if (r != KRN_MEMFILE_OK) {
        why = r == KRN_MEMFILE_NO_MEMORY ? "out of memory" : "cannot hand the data to the module (" + std::to_string(r) + ")";
        return false;
    }
    // A borrowed_ that is not empty also switches name(), data() and size() to the caller's bytes,
    // so it is set only once the kernel has accepted them.
    borrowed_ = name = drawn;
    data_ = static_cast<const uint8_t*>(data);
    size_ = size;
    return true;
}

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
