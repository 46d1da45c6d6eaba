// The stub's messages, on the firmware's console. Usable once `stub_system_table` is set, and until boot services end.
#pragma once

#include "runtime/types.hpp"

namespace korva::efi {

// A format that begins with one of these has a level, and is printed, after "EFI stub: ", only when `log_level` is
// higher. Any other is always printed.
#define AS_ERROR "\0013"
#define AS_WARNING "\0014"
#define AS_INFORMATION "\0016"
#define AS_DEBUG "\0017"
// Always printed, without the prefix.
#define AS_CONTINUATION "\001c"

constexpr int log_level_quiet = 3;
constexpr int log_level_default = 5;
constexpr int log_level_debug = 10;

extern int log_level;

// Formats as `bounded_format` does. Returns the text's length, 0 when it was not printed, or -1 when it was cut.
int stub_log(const char* format, ...);

// Line feeds gain a carriage return. A byte that begins no valid sequence is taken as ISO 8859-1.
void console_write_utf8(const char* text);
void console_write_utf16(const char16_t* text);

} // namespace korva::efi
