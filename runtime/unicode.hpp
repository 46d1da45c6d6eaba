// The arithmetic of UTF-8 and UTF-16.
#pragma once

#include "runtime/types.hpp"

namespace korva {

// UTF-16 text from the firmware may lie at an odd address.
using utf16_unit [[gnu::aligned(1)]] = char16_t;

constexpr u32 replacement_character = 0xfffd;
constexpr u32 first_paired_code_point = 0x10000;
constexpr u32 last_code_point = 0x10ffff;

constexpr bool is_high_surrogate(u32 unit) {
    return (unit & ~0x3ffu) == 0xd800;
}

constexpr bool is_low_surrogate(u32 unit) {
    return (unit & ~0x3ffu) == 0xdc00;
}

constexpr bool is_surrogate(u32 unit) {
    return is_high_surrogate(unit) || is_low_surrogate(unit);
}

constexpr char16_t high_surrogate_of(u32 code_point) {
    return static_cast<char16_t>(0xd800 + ((code_point - first_paired_code_point) >> 10));
}

constexpr char16_t low_surrogate_of(u32 code_point) {
    return static_cast<char16_t>(0xdc00 + (code_point & 0x3ff));
}

constexpr u32 join_surrogates(u32 high, u32 low) {
    return first_paired_code_point + ((high - 0xd800) << 10) + (low - 0xdc00);
}

constexpr int utf8_length(u32 code_point) {
    return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < first_paired_code_point ? 3 : 4;
}

} // namespace korva
