// Whether this build can measure memory. AddressSanitizer gives every allocated byte shadow
// memory and reserves terabytes of address space, and ThreadSanitizer's allocator clears what
// calloc hands out, touching pages a plain build leaves alone: peak RSS and address limits say
// nothing about the program there.
#pragma once

namespace testing_xwd {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasureMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif
#else
constexpr bool kMeasureMemory = true;
#endif

}  // namespace testing_xwd
