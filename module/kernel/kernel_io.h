// The module's view of the imaging kernel: the ten imported operations and two small helpers
// that turn the kernel's byte counts into the module's status codes.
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

}  // namespace xwd
