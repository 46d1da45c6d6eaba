// Warnings and fatal stops, on the early console. Safe at any time: without a console they are silent, and the fatal
// ones still halt.
#pragma once

namespace korva {

void print_boot_warning(const char* message);

[[noreturn]] void halt_with_error(const char* message);

// Formats as `bounded_format` does, and drops one final line feed.
[[noreturn, gnu::format(printf, 1, 2)]] void fatal_formatted(const char* format, ...);

} // namespace korva
