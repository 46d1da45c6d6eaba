// The serial console: an 8250-compatible UART, chosen by the options "earlyprintk" and "console". It needs a filled
// `port_access_table`, and is compiled into the setup program too.
#pragma once

#include "runtime/types.hpp"

namespace korva {

// The UART's base port; 0 while there is no serial console.
extern u32 serial_console_port;

// Sets 8N1 at `rate` baud, which is not 0, and makes the port the serial console.
void serial_port_program(u32 port, i32 rate);

void early_serial_put_char(int character);

// Finds an option's value on the command line, as `boot_cmdline_value` does.
using option_lookup = int (*)(const char* option, char* buffer, int size);

void serial_console_from_options(option_lookup lookup);

} // namespace korva
