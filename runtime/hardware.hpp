// The one seam to the hardware: every privileged instruction and every fixed physical address. The image links
// hardware.cpp and hardware_long_mode.cpp; host tests link a fake machine in their place. Usable at any time.
#pragma once

#include "runtime/processor.hpp"
#include "runtime/types.hpp"

namespace korva::hw {

struct cpuid_result {
    u32 eax, ebx, ecx, edx;
};

struct x87_words {
    u16 status, control;
};

// In every processor mode.

cpuid_result cpuid(u32 leaf, u32 subleaf = 0);
u64 read_msr(u32 index);
void write_msr(u32 index, u64 value);
usize read_cr0();
void write_cr0(usize value);
u8 in_byte(u16 port);
void out_byte(u8 value, u16 port);
void out_word(u16 value, u16 port);
// FNINIT, then the two words; each reads 0xffff when no coprocessor stores it.
x87_words probe_x87();
// Says whether they were on.
bool disable_interrupts();
void pause();
// Leaves the interrupt flag alone: whatever wakes the processor finds it halting again.
[[noreturn]] void halt_forever();

// In 64-bit mode only.

u64 read_cr2();
u64 read_cr3();
void write_cr3(u64 value);
u64 read_cr4();
void load_descriptor_table(const table_descriptor& descriptor);
void load_interrupt_table(const table_descriptor& descriptor);
// One RDRAND attempt.
[[nodiscard]] bool read_random(u64* value);
u64 read_time_stamp();
// A fixed place in the first MiB: the BIOS data areas, the text screen, the BIOS itself.
u8* low_memory(u32 address);
// Runs a copy of `level_switch_trampoline`, which returns at the other paging depth with `top_table` in CR3.
void call_level_switch(u64 code, u64 top_table);
// Leaves long mode for one call of 32-bit firmware, which takes as many of the words as it has parameters. Only after
// one of the EFI stub's 32-bit entries; the real one lies beside them, in efi_stub/mixed_mode.S.
extern "C" u32 call_firmware_32(u32 function, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6, u32 a7, u32 a8);
// A jump, with the record's address in RSI.
[[noreturn]] void enter_kernel(u64 entry, u64 record);

} // namespace korva::hw
