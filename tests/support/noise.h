// Reproducible bytes that no layout or compressor finds a pattern in (xorshift32), for tests
// that compare a fast routine with a naive one over arbitrary input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t h = seed * 2654435761u + 1;
    for (auto& b : v) {
        h ^= h << 13;
        h ^= h >> 17;
        h ^= h << 5;
        b = static_cast<uint8_t>(h >> 7);
    }
    return v;
}
