// The two devices that the demo kernel uses: the first serial port, and QEMU's isa-debug-exit at port 0xf4.
#pragma once

#include "demo_kernel/kernel.hpp"

namespace demo {

struct hex {
    u64 value;
    int digits = 1;
};

void print_item(const char* text);
void print_item(u64 decimal);
void print_item(hex number);

template <class... Items>
void print(Items... items) {
    (print_item(items), ...);
}

// A line of the report: "name: items".
template <class... Items>
void print_line(const char* name, Items... items) {
    print(name, ": ", items..., "\n");
}

// QEMU exits with 33 when all is well and 35 when not. Any other machine halts.
[[noreturn]] void switch_off(bool all_is_well);

} // namespace demo
