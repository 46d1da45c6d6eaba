#include "runtime/serial_port.hpp"

#include "runtime/hardware.hpp"
#include "runtime/numbers.hpp"
#include "runtime/port_access.hpp"
#include "runtime/strings.hpp"

namespace korva {
namespace {

enum uart_register : u16 {
    data = 0,
    interrupt_enable = 1,
    fifo_control = 2,
    line_control = 3,
    modem_control = 4,
    line_status = 5,
    divisor_low = 0, // these two while `divisor_latch_access` is set
    divisor_high = 1,
};

constexpr u8 eight_bits_no_parity_one_stop = 0x03;
constexpr u8 divisor_latch_access = 0x80;
constexpr u8 dtr_and_rts = 0x03;
constexpr u8 transmitter_empty = 0x20;

constexpr i32 rate_at_divisor_one = 115200;
constexpr i32 default_rate = 9600;
constexpr u32 status_read_limit = 0xffff;
constexpr u32 serial_port_choices[] = {0x3f8, 0x2f8};

u8 read_uart(u32 port, uart_register offset) {
    return port_access_table.read_byte(static_cast<u16>(port + offset));
}

void write_uart(u32 port, uart_register offset, u32 value) {
    port_access_table.write_byte(static_cast<u8>(value), static_cast<u16>(port + offset));
}

// Cut to 32 bits before the test, so that no rate can come out as 0.
i32 parse_rate(const char* text) {
    const auto rate = static_cast<i32>(parse_u64_with_base(text, nullptr, 0));
    return rate != 0 ? rate : default_rate;
}

i32 programmed_rate(u32 port) {
    const u8 control = read_uart(port, line_control);
    write_uart(port, line_control, control | divisor_latch_access);
    const u8 low = read_uart(port, divisor_low);
    const u8 high = read_uart(port, divisor_high);
    write_uart(port, line_control, control);
    const i32 divisor = high << 8 | low;
    return divisor != 0 ? rate_at_divisor_one / divisor : default_rate;
}

// "serial,0x<port>", "serial[,ttyS<n>]" or "ttyS<n>"; 0 when the text names no port.
u32 take_earlyprintk_port(const char** text) {
    const u32 port = skip_prefix(text, "serial") ? serial_port_choices[0] : 0;
    if (skip_prefix(text, ",") && port != 0 && strncmp(*text, "0x", 2) == 0) {
        const char* end;
        const u32 named = low_half(parse_u64_with_base(*text, &end, 16));
        if (named == 0)
            return port;
        *text = end;
        return named;
    }
    if (!skip_prefix(text, "ttyS"))
        return port;
    const char unit = **text;
    if (unit != '\0')
        ++*text;
    return serial_port_choices[unit == '1' ? 1 : 0];
}

void apply_earlyprintk_option(const char* text) {
    const u32 port = take_earlyprintk_port(&text);
    skip_prefix(&text, ",");
    if (port != 0)
        serial_port_program(port, parse_rate(text));
}

// "uart8250,io,<port>[,<rate>]" or "uart,io,<port>[,<rate>]".
void apply_console_option(const char* text) {
    if (!skip_prefix(&text, "uart8250,io,") && !skip_prefix(&text, "uart,io,"))
        return;
    const u32 port = low_half(parse_u64_with_base(text, &text, 0));
    if (port != 0)
        serial_port_program(port, skip_prefix(&text, ",") ? parse_rate(text) : programmed_rate(port));
}

} // namespace

INITIALISED_DATA u32 serial_console_port;

void serial_port_program(u32 port, i32 rate) {
    write_uart(port, line_control, eight_bits_no_parity_one_stop);
    write_uart(port, interrupt_enable, 0);
    write_uart(port, fifo_control, 0);
    write_uart(port, modem_control, dtr_and_rts);

    const i32 divisor = rate_at_divisor_one / rate;
    const u8 control = read_uart(port, line_control);
    write_uart(port, line_control, control | divisor_latch_access);
    write_uart(port, divisor_low, divisor);
    write_uart(port, divisor_high, divisor >> 8);
    write_uart(port, line_control, control & ~divisor_latch_access);

    serial_console_port = port;
}

void early_serial_put_char(int character) {
    for (u32 reads = 0; reads < status_read_limit; ++reads) {
        if (read_uart(serial_console_port, line_status) & transmitter_empty)
            break;
        hw::pause();
    }
    write_uart(serial_console_port, data, character);
}

void serial_console_from_options(option_lookup lookup) {
    constexpr int earlyprintk_value_size = 32;
    char value[64];
    if (lookup("earlyprintk", value, earlyprintk_value_size) > 0)
        apply_earlyprintk_option(value);
    if (serial_console_port == 0 && lookup("console", value, sizeof value) > 0)
        apply_console_option(value);
}

} // namespace korva
