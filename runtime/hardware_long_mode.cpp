// The part of the seam that only the 64-bit image has.
#include "runtime/hardware.hpp"

namespace korva::hw {

u64 read_cr2() {
    u64 value;
    asm volatile("mov %%cr2, %0" : "=r"(value));
    return value;
}

u64 read_cr3() {
    u64 value;
    asm volatile("mov %%cr3, %0" : "=r"(value));
    return value;
}

void write_cr3(u64 value) {
    asm volatile("mov %0, %%cr3" : : "r"(value) : "memory");
}

u64 read_cr4() {
    u64 value;
    asm volatile("mov %%cr4, %0" : "=r"(value));
    return value;
}

void load_descriptor_table(const table_descriptor& descriptor) {
    asm volatile("lgdt %0" : : "m"(descriptor) : "memory");
}

void load_interrupt_table(const table_descriptor& descriptor) {
    asm volatile("lidt %0" : : "m"(descriptor) : "memory");
}

bool read_random(u64* value) {
    bool succeeded;
    asm volatile("rdrand %0" : "=r"(*value), "=@ccc"(succeeded));
    return succeeded;
}

u64 read_time_stamp() {
    u32 low, high;
    asm volatile("rdtsc" : "=a"(low), "=d"(high));
    return join_halves(high, low);
}

u8* low_memory(u32 address) {
    return pointer_at(address);
}

void call_level_switch(u64 code, u64 top_table) {
    reinterpret_cast<void (*)(u64)>(code)(top_table);
}

void enter_kernel(u64 entry, u64 record) {
    asm volatile("jmp *%0" : : "r"(entry), "S"(record) : "memory");
    __builtin_unreachable();
}

} // namespace korva::hw
