#include "demo_kernel/machine.hpp"

namespace demo {
namespace {

constexpr u16 serial_data = 0x3f8;
constexpr u16 serial_line_status = 0x3fd;
constexpr u8 transmitter_empty = 0x20;
constexpr u16 debug_exit = 0xf4;

u8 read_port(u16 port) {
    u8 value;
    asm volatile("inb %1, %0" : "=a"(value) : "d"(port));
    return value;
}

void write_port(u16 port, u8 value) {
    asm volatile("outb %0, %1" : : "a"(value), "d"(port));
}

void put(char character) {
    while (!(read_port(serial_line_status) & transmitter_empty))
        asm volatile("pause");
    write_port(serial_data, character);
}

void print_digits(u64 value, unsigned base, int digits) {
    if (value >= base || digits > 1)
        print_digits(value / base, base, digits - 1);
    put("0123456789abcdef"[value % base]);
}

} // namespace

void print_item(const char* text) {
    for (; *text != '\0'; ++text) {
        if (*text == '\n')
            put('\r');
        put(*text);
    }
}

void print_item(u64 decimal) {
    print_digits(decimal, 10, 1);
}

void print_item(hex number) {
    print_item("0x");
    print_digits(number.value, 16, number.digits);
}

void switch_off(bool all_is_well) {
    write_port(debug_exit, all_is_well ? 0x10 : 0x11); // the exit status is twice this, plus one
    for (;;)
        asm volatile("hlt");
}

} // namespace demo
