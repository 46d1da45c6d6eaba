// The setup program's printf, for 32-bit values: the conversions c, s, p, n, o, u, x, X, d and i. An unknown one is
// copied. Each routine returns the number of characters; a buffer has no bound, and must hold them and a NUL.
#pragma once

#include "runtime/types.hpp"

#include <stdarg.h>

namespace korva::setup {

constexpr u32 format_zero_pad = bit(0);
constexpr u32 format_signed = bit(1);
constexpr u32 format_plus_sign = bit(2);
constexpr u32 format_blank_sign = bit(3);
constexpr u32 format_left_justify = bit(4);
constexpr u32 format_lower_case = bit(5);
constexpr u32 format_alternate = bit(6);

int setup_format(char* buffer, const char* format, va_list arguments);
int setup_format_to_buffer(char* buffer, const char* format, ...);
// Straight to the console, for the stack has no room for a buffer.
int setup_print(const char* format, ...);

// One number in base 8, 10 or 16, without a NUL; returns the position after it. A width or precision of -1 is none.
char* setup_format_number(char* position, u32 value, u32 base, int width, int precision, u32 flags);

} // namespace korva::setup
