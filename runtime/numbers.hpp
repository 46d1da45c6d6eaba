// Reading integers from text. Base 0 means 16 after "0x", 8 after a leading 0, else 10; base 16 skips a "0x". Usable
// at any time, and compiled into the setup program too.
#pragma once

#include "runtime/types.hpp"

namespace korva {

bool is_hex_digit(int character);

// Wraps on overflow. `*end`, when asked for, is the first byte not consumed.
u64 parse_u64_with_base(const char* text, const char** end, u32 base);

// The same after an optional '-'.
i64 parse_s64_with_base(const char* text, const char** end, u32 base);

// The whole text must be a number, but for a leading '+' and one final line feed. Returns 0 and sets `*result`, or
// returns error_out_of_range or error_invalid.
[[nodiscard]] int parse_u64_strict(const char* text, u32 base, u64* result);

} // namespace korva
