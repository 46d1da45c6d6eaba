// The early console: the serial port and the VGA text screen. Printing is safe at any time, and silent until the
// extract routine has made the settings, which on the UEFI road is never.
#pragma once

#include "runtime/types.hpp"

namespace korva {

// A size of 0 switches the screen off.
extern u32 text_screen_columns;
extern u32 text_screen_rows;
extern u8* text_screen_memory;
extern u32 crt_index_port;

void serial_console_from_cmdline();

void early_print_text(const char* text);
// `base` is 2 to 36, `minimum_digits` at most 79.
void early_print_number(u64 value, u32 base, int minimum_digits);
void early_print_hex64(u64 value);
void early_print_decimal(u64 value);
void early_scroll_screen();

} // namespace korva
