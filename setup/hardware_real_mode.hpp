// What real mode adds to the hardware seam (runtime/hardware.hpp): segments, the BIOS and the way out. The setup
// program links hardware_real_mode.cpp and the assembly files; host tests link a scripted BIOS in their place.
#pragma once

#include "runtime/hardware.hpp"

namespace korva {

// In the order in which it lies in memory.
struct far_pointer {
    u16 offset;
    u16 segment;
};

// The operand of LGDT and LIDT outside 64-bit mode.
struct [[gnu::packed]] table_descriptor_32 {
    u16 limit;
    u32 base;
};
static_assert(sizeof(table_descriptor_32) == 6);

// The general registers are in the order of PUSHAD.
// clang-format off
struct bios_register_block {
    union { u32 edi; u16 di; };
    union { u32 esi; u16 si; };
    u32 ebp;
    u32 esp; // not loaded
    union { u32 ebx; u16 bx; struct { u8 bl, bh; }; };
    union { u32 edx; u16 dx; struct { u8 dl, dh; }; };
    union { u32 ecx; u16 cx; struct { u8 cl, ch; }; };
    union { u32 eax; u16 ax; struct { u8 al, ah; }; };
    u16 gs, fs, es, ds;
    u32 eflags;

    bool carry() const { return (eflags & flags_carry) != 0; }
    bool zero() const { return (eflags & flags_zero) != 0; }
};
// clang-format on
static_assert(sizeof(bios_register_block) == 44);
static_assert(offsetof(bios_register_block, gs) == 32);

namespace hw {

// DS is the setup segment.
u16 read_ds();
u16 read_fs();
u16 read_gs();
void write_fs(u16 segment);
u32 read_stack_pointer();

// Between the program's pointers and offsets in its segment. On the machine they are the same number.
u16 segment_offset(const void* object);
u8* segment_memory(u16 offset);

bool cpuid_exists();
void load_interrupt_table_32(const table_descriptor_32& descriptor);
void load_descriptor_table_32(const table_descriptor_32& descriptor);

extern "C" {
// `output` may be null, or the same as `input`.
void bios_interrupt_call(u8 interrupt, const bios_register_block* input, bios_register_block* output);
// The bytes must not run past the end of the segment in FS.
void copy_from_fs(void* destination, u16 source, u16 count);
void copy_to_fs(u16 destination, const void* source, u16 count);
// The segment is the high half, the offset the low one.
void call_far_routine(u32 address);
[[noreturn]] void pm32_trampoline(u32 entry_address, u32 record_address);
}

} // namespace hw
} // namespace korva
