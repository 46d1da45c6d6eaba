// The part of the seam that reads the same in 16-bit and 64-bit code; it is compiled for both.
#include "runtime/hardware.hpp"

namespace korva::hw {

cpuid_result cpuid(u32 leaf, u32 subleaf) {
    cpuid_result result;
    asm volatile("cpuid"
                 : "=a"(result.eax), "=b"(result.ebx), "=c"(result.ecx), "=d"(result.edx)
                 : "a"(leaf), "c"(subleaf)
                 : "memory");
    return result;
}

u64 read_msr(u32 index) {
    u32 low, high;
    asm volatile("rdmsr" : "=a"(low), "=d"(high) : "c"(index) : "memory");
    return join_halves(high, low);
}

void write_msr(u32 index, u64 value) {
    asm volatile("wrmsr" : : "c"(index), "a"(low_half(value)), "d"(high_half(value)) : "memory");
}

usize read_cr0() {
    usize value;
    asm volatile("mov %%cr0, %0" : "=r"(value));
    return value;
}

void write_cr0(usize value) {
    asm volatile("mov %0, %%cr0" : : "r"(value) : "memory");
}

u8 in_byte(u16 port) {
    u8 value;
    asm volatile("inb %1, %0" : "=a"(value) : "d"(port));
    return value;
}

void out_byte(u8 value, u16 port) {
    asm volatile("outb %0, %1" : : "a"(value), "d"(port));
}

void out_word(u16 value, u16 port) {
    asm volatile("outw %0, %1" : : "a"(value), "d"(port));
}

x87_words probe_x87() {
    x87_words words{0xffff, 0xffff};
    asm volatile("fninit; fnstsw %0; fnstcw %1" : "+m"(words.status), "+m"(words.control));
    return words;
}

bool disable_interrupts() {
    usize flags;
    asm volatile("pushf; pop %0; cli" : "=r"(flags) : : "memory");
    return (flags & flags_interrupts) != 0;
}

void pause() {
    asm volatile("rep; nop"); // PAUSE, in the spelling that every processor accepts
}

void halt_forever() {
    for (;;)
        asm volatile("hlt");
}

} // namespace korva::hw
