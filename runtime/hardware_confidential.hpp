// The part of the hardware seam that confidential guests need, in 64-bit mode. VMGEXIT, PVALIDATE, RMPADJUST and
// TDCALL are undefined instructions outside the kind of guest that they belong to.
#pragma once

#include "runtime/hardware.hpp"

namespace korva {

struct tdcall_registers {
    u64 rcx, rdx, r8, r9, r10, r11, r12, r13, r14, r15, rbx, rdi, rsi;
};

namespace hw {

// An SVSM finds these in the guest's saved state, and may change all but RSI.
struct svsm_registers {
    u64 rax, rcx, rdx, r8, r9, rsi;
};

struct pvalidate_result {
    u32 status;
    bool unchanged; // the page already was as asked
};

u64 read_xcr0();
void enable_interrupts();
// A read of one byte that is made for its side effects.
void touch_byte(u64 address);
// Completes all earlier stores, then writes back and drops every cache line of the page.
void flush_page_from_caches(u64 page);
// Stores a random word at `scratch` and reads it back through `top_table`. Returns only if it is the same, which it is
// not when those tables have the wrong encryption bit.
extern "C" void expect_same_view_through(u64 top_table, u64* scratch);

// AMD SEV-ES and SEV-SNP. Pages are 4 KiB.

void vmgexit();
void vmgexit_to_svsm(svsm_registers* registers);
pvalidate_result pvalidate(u64 page, bool validate);
// 0 for success.
u32 rmpadjust(u64 page, u64 attributes);

// Intel TDX. Each returns the TDX module's status, 0 for success.

extern "C" {
// Loads the whole record and stores it back.
u64 tdvmcall_gate(u64 leaf, tdcall_registers* registers);
// Loads RCX, RDX and R8 to R11.
u64 tdcall_gate(u64 leaf, const tdcall_registers* registers);
// Stores those six back, too.
u64 tdcall_gate_out(u64 leaf, tdcall_registers* registers);
}

} // namespace hw
} // namespace korva
