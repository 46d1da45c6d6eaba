// Looks single options up on the kernel command line (see option_scanner.hpp for the results). The boot_ forms need
// `boot_parameters_pointer`. Without a command line every lookup gives -1.
#pragma once

#include "runtime/types.hpp"

namespace korva {

int cmdline_scan_value(u64 address, const char* option, char* buffer, int size);
int cmdline_scan_word(u64 address, const char* word);

// 0 when there is none.
u64 boot_cmdline_address();
int boot_cmdline_value(const char* option, char* buffer, int size);
int boot_cmdline_word(const char* word);

} // namespace korva
