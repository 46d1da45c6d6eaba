/*
 * Answers each option lookup by building a scanner over the command line's address and passing on
 * its result. The boot_ forms fetch that address from the boot parameters on every call and then
 * go through the cmdline_ forms.
 */
#include "runtime/command_line.hpp"

#include "runtime/boot_parameters.hpp"
#include "runtime/option_scanner.hpp"

namespace korva {
namespace {

// The address is captured by value because the returned scanner outlives this call.
auto scanner_at(u64 address) {
    return option_scanner(address, [address](u32 index) { return *pointer_at(address + index); });
}

} // namespace

int cmdline_scan_value(u64 address, const char* option, char* buffer, int size) {
    return address == 0 ? -1 : scanner_at(address).value_of(option, buffer, size);
}

int cmdline_scan_word(u64 address, const char* word) {
    return address == 0 ? -1 : scanner_at(address).position_of(word);
}

u64 boot_cmdline_address() {
    return command_line_address(*boot_parameters_pointer);
}

int boot_cmdline_value(const char* option, char* buffer, int size) {
    return cmdline_scan_value(boot_cmdline_address(), option, buffer, size);
}

int boot_cmdline_word(const char* word) {
    return cmdline_scan_word(boot_cmdline_address(), word);
}

} // namespace korva
