// What kind of AMD SEV guest this is, if any. `memory_encryption_startup` (hooks.hpp) settles it before the image is
// copied, so the variables here lie in the initialised data.
#pragma once

#include "cc_guest/hooks.hpp"

namespace korva {

constexpr u32 msr_sev_status = 0xc0010131;

// CPUID leaf 0x8000001f (AMD's manual, volume 3, E.4.17).
constexpr u32 cpuid_encryption_leaf = 0x8000001f;
constexpr u32 encryption_eax_sev = bit(1);
constexpr u32 encryption_eax_calling_area_msr = bit(28);
constexpr u32 encryption_ebx_bit_position = 0x3f;
constexpr u32 encryption_ebx_coherent_validation = bit(31);

// The processor may keep stale cache lines across PVALIDATE, which a read of the page's two ends evicts.
extern bool touch_after_validate;
// 0 without an SVSM.
extern u64 svsm_calling_area;
// 0 without an SVSM; 0xff when there is one but the level is not known.
extern u8 guest_vmpl;
extern "C" u64 encryption_check_scratch;

// The SEV status MSR, or 0 on a processor without one. It leaves `encryption_status` alone.
u64 read_encryption_status();

// Whether this is an SEV-SNP guest, also before the start-up has run. It needs the zero-initialised data cleared.
bool snp_guest_probe();

// Halts unless `top_table` maps the image encrypted as the current tables do.
u64 check_encryption_bit(u64 top_table);

} // namespace korva
