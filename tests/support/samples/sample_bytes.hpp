// Content for an initrd, a ROM or a file, in which no two stretches are alike.
#pragma once

#include "runtime/types.hpp"

#include <vector>

namespace korva::test {

// With the same seed, a shorter sample is the start of a longer one.
inline std::vector<u8> sample_bytes(usize length, u32 seed = 0) {
    std::vector<u8> content(length);
    for (u8& byte : content) {
        seed = seed * 1664525 + 1013904223;
        byte = u8(seed >> 24);
    }
    return content;
}

} // namespace korva::test
