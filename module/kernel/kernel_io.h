// The module's view of the imaging kernel: the ten imported operations, small helpers that turn
// the kernel's byte counts into the module's status codes, and owners for kernel blocks and
// open files, so that every path out of a function gives back what it took.
#pragma once

#include <cstdint>

#include "xwdfilter/kernel.h"
#include "xwdfilter/xwdfilter.h"

namespace xwd {

// Every seek counts from the start of the file; its result is not examined, because a
// position past the end shows up as a short read.
inline void seekTo(int32_t file, uint32_t offset) { (void)krnSeek(file, offset, 0); }

// A read that yields anything but the whole count is a failed read.
// Counts above INT32_MAX cannot be reported by the kernel, so they never succeed.
inline int32_t readExact(int32_t file, void* buffer, uint32_t count) {
    if (count > INT32_MAX) return STATUS_READ_FAILED;
    return krnRead(file, buffer, count) == static_cast<int32_t>(count) ? STATUS_SUCCESS
                                                                       : STATUS_READ_FAILED;
}

inline int32_t writeExact(int32_t file, const void* buffer, uint32_t count) {
    if (count > INT32_MAX) return STATUS_WRITE_FAILED;
    return krnWrite(file, buffer, count) == static_cast<int32_t>(count) ? STATUS_SUCCESS
                                                                        : STATUS_WRITE_FAILED;
}

// One kernel block, freed when its owner goes. Empty until take() succeeds.
class KernelBlock {
public:
    KernelBlock() = default;
    ~KernelBlock() {
        if (block_ != nullptr) krnFree(block_);
    }
    KernelBlock(const KernelBlock&) = delete;
    KernelBlock& operator=(const KernelBlock&) = delete;

    // Takes `size` bytes; false when the kernel has no memory. An owner takes one block.
    bool take(uint32_t size) {
        block_ = krnAlloc(size);
        return block_ != nullptr;
    }
    uint8_t* bytes() const { return static_cast<uint8_t*>(block_); }
    template <typename T>
    T* as() const {
        return static_cast<T*>(block_);
    }

private:
    void* block_ = nullptr;
};

// One open kernel file, closed when its owner goes.
class OpenFile {
public:
    explicit OpenFile(int32_t handle) : handle_(handle) {}
    ~OpenFile() {
        if (handle_ >= 0) krnClose(handle_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool isOpen() const { return handle_ >= 0; }
    int32_t handle() const { return handle_; }

private:
    int32_t handle_;
};

}  // namespace xwd
