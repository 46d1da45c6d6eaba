// The setup program's view of the kernel command line, and the serial console that it may ask for. The results are
// those of runtime/option_scanner.hpp, or -1 without a command line. All but the first two lookups need the header in
// `setup_record`.
#pragma once

#include "runtime/types.hpp"

namespace korva::setup {

// `address` lies in the first MiB.
int command_line_value(u32 address, const char* option, char* buffer, int size);
int command_line_flag(u32 address, const char* word);

// On the record's command line. One that real mode cannot reach counts as none.
int setup_option_value(const char* option, char* buffer, int size);
int setup_option_flag(const char* word);

// Where the header names no command line, takes the one that an old loader named in the boot sector.
void adopt_legacy_command_line();

void early_serial_options();
void serial_port_init(u32 port, i32 baud);

// As `parse_u64_strict`, for values of 32 bits.
[[nodiscard]] int parse_u32_strict(const char* text, u32 base, u32* result);

} // namespace korva::setup
