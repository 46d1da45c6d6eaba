// Names for the bits and registers of the x86 architecture that more than one file needs.
#pragma once

#include "runtime/types.hpp"

namespace korva {

constexpr u32 cr0_protection = bit(0);
constexpr u32 cr0_monitor_coprocessor = bit(1);
constexpr u32 cr0_emulation = bit(2);
constexpr u32 cr0_task_switched = bit(3);
constexpr u32 cr0_extension_type = bit(4);
constexpr u32 cr0_numeric_error = bit(5);
constexpr u32 cr0_write_protect = bit(16);
constexpr u32 cr0_alignment_mask = bit(18);
constexpr u32 cr0_paging = bit(31);

constexpr u32 cr4_pae = bit(5);
constexpr u32 cr4_machine_check = bit(6);
constexpr u32 cr4_global_pages = bit(7);
constexpr u32 cr4_la57 = bit(12);
constexpr u32 cr4_osxsave = bit(18);
constexpr u32 cr4_protection_keys = bit(22);

constexpr u32 flags_carry = bit(0);
constexpr u32 flags_zero = bit(6);
constexpr u32 flags_interrupts = bit(9);
constexpr u32 flags_direction = bit(10);

constexpr unsigned vector_nmi = 2;
constexpr unsigned vector_invalid_opcode = 6;
constexpr unsigned vector_general_protection = 13;
constexpr unsigned vector_page_fault = 14;
constexpr unsigned vector_vc = 29;
constexpr unsigned exception_vector_count = 32;

constexpr u32 msr_efer = 0xc0000080;
constexpr u32 efer_long_mode = bit(8);
constexpr u32 msr_misc_enable = 0x1a0;
constexpr u64 misc_enable_execute_disable_off = bit(34);
constexpr u32 msr_amd_hwcr = 0xc0010015;
constexpr u32 hwcr_sse_disable = bit(15);

constexpr u32 cpuid_extended_maximum = 0x80000000;
constexpr u32 cpuid_extended_features = 0x80000001;

// What the 64-bit code needs: FPU, MSR, PAE, CX8, CMOV, FXSR, SSE and SSE2 in EDX of CPUID leaf 1, and long mode in
// EDX of leaf 0x80000001.
constexpr u32 required_base_features = bit(0) | bit(5) | bit(6) | bit(8) | bit(15) | bit(24);
constexpr u32 required_sse_features = bit(25) | bit(26);
constexpr u32 required_extended_features = bit(29);

constexpr unsigned entries_per_table = 512;
constexpr u64 entry_present = bit(0);
constexpr u64 entry_writable = bit(1);
constexpr u64 entry_user = bit(2);
constexpr u64 entry_accessed = bit(5);
constexpr u64 entry_dirty = bit(6);
constexpr u64 entry_large = bit(7);
constexpr u64 entry_global = bit(8);
constexpr u64 entry_address_bits = 0x000ffffffffff000;

// Flat segments: base 0, limit 4 GiB.
constexpr u64 descriptor_code_32 = 0x00cf9a000000ffff;
constexpr u64 descriptor_code_64 = 0x00af9a000000ffff;
constexpr u64 descriptor_data = 0x00cf92000000ffff;
// The processor sets it when it first loads a descriptor; one in read-only memory needs it set already.
constexpr u64 descriptor_accessed = bit(40);

// The operand of LGDT and LIDT in 64-bit mode.
struct [[gnu::packed]] table_descriptor {
    u16 limit;
    u64 base;
};
static_assert(sizeof(table_descriptor) == 10);

} // namespace korva
