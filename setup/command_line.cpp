#include "setup/command_line.hpp"

#include "runtime/numbers.hpp"
#include "runtime/option_scanner.hpp"
#include "runtime/serial_port.hpp"
#include "setup/main.hpp"
#include "setup/memory.hpp"

namespace korva::setup {
namespace {

// What an old loader writes into the boot sector.
struct legacy_command_line {
    u16 legacy_command_line_magic;
    u16 legacy_command_line_offset;
};
constexpr u32 legacy_command_line_place = 0x20;
constexpr u16 legacy_command_line_present = 0xa33f;
// Where such a loader built the segment, before it copied the first `setup_copy_size` bytes to where they run.
constexpr u16 legacy_setup_segment = 0x9000;

auto scanner_at(u32 address) {
    return option_scanner(address, [address](u32 index) {
        return read_far<u8>(static_cast<u16>(address / 16), static_cast<u16>(address % 16 + index));
    });
}

u32 reachable_address() {
    const u32 address = setup_record.header_copy.command_line_address_low;
    return address < mib ? address : 0;
}

} // namespace

int command_line_value(u32 address, const char* option, char* buffer, int size) {
    return address == 0 ? -1 : scanner_at(address).value_of(option, buffer, size);
}

int command_line_flag(u32 address, const char* word) {
    return address == 0 ? -1 : scanner_at(address).position_of(word);
}

int setup_option_value(const char* option, char* buffer, int size) {
    return command_line_value(reachable_address(), option, buffer, size);
}

int setup_option_flag(const char* word) {
    return command_line_flag(reachable_address(), word);
}

void adopt_legacy_command_line() {
    boot_protocol_header& header = setup_record.header_copy;
    const auto [magic, offset] = *in_setup_segment<legacy_command_line>(legacy_command_line_place);
    if (header.command_line_address_low != 0 || magic != legacy_command_line_present)
        return;
    const u16 segment = offset >= header.setup_copy_size ? legacy_setup_segment : hw::read_ds();
    header.command_line_address_low = linear_address(segment, offset);
}

void early_serial_options() {
    serial_console_from_options(setup_option_value);
}

void serial_port_init(u32 port, i32 baud) {
    serial_port_program(port, baud);
}

int parse_u32_strict(const char* text, u32 base, u32* result) {
    u64 value;
    if (const int error = parse_u64_strict(text, base, &value); error != 0)
        return error;
    if (high_half(value) != 0)
        return error_out_of_range;
    *result = low_half(value);
    return 0;
}

} // namespace korva::setup
