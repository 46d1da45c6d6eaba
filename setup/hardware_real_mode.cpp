#include "setup/hardware_real_mode.hpp"

namespace korva::hw {
namespace {

usize read_flags() {
    usize flags;
    asm volatile("pushf; pop %0" : "=r"(flags));
    return flags;
}

void write_flags(usize flags) {
    asm volatile("push %0; popf" : : "r"(flags) : "cc");
}

} // namespace

u16 read_ds() {
    u16 segment;
    asm("mov %%ds, %0" : "=r"(segment));
    return segment;
}

u16 read_fs() {
    u16 segment;
    asm volatile("mov %%fs, %0" : "=r"(segment));
    return segment;
}

u16 read_gs() {
    u16 segment;
    asm volatile("mov %%gs, %0" : "=r"(segment));
    return segment;
}

void write_fs(u16 segment) {
    asm volatile("mov %0, %%fs" : : "r"(segment) : "memory");
}

u32 read_stack_pointer() {
    u32 pointer;
    asm volatile("mov %%esp, %0" : "=r"(pointer));
    return pointer;
}

u16 segment_offset(const void* object) {
    return static_cast<u16>(address_of(object));
}

u8* segment_memory(u16 offset) {
    return pointer_at(offset);
}

// The ID flag can be changed exactly on the processors that have the instruction.
bool cpuid_exists() {
    constexpr usize flags_id = bit(21);
    const usize before = read_flags();
    write_flags(before ^ flags_id);
    const usize changed = read_flags() ^ before;
    write_flags(before);
    return (changed & flags_id) != 0;
}

// Without the suffix these two would load only 24 bits of the base.

void load_interrupt_table_32(const table_descriptor_32& descriptor) {
    asm volatile("lidtl %0" : : "m"(descriptor) : "memory");
}

void load_descriptor_table_32(const table_descriptor_32& descriptor) {
    asm volatile("lgdtl %0" : : "m"(descriptor) : "memory");
}

} // namespace korva::hw
