// Whether this build can measure memory. AddressSanitizer gives every allocated byte shadow
// memory and reserves terabytes of address space, so peak RSS and address limits say nothing
// there.
#pragma once

namespace testing_xwd {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasureMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif
#else
constexpr bool kMeasureMemory = true;
#endif

}  // namespace testing_xwd
