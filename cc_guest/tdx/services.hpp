// What an Intel TDX guest asks of the TDX module and, through it, of the VMM (Intel's TDX module and guest-host
// communication interfaces). Usable at any time, but for `has_tdx_signature` only in such a guest.
#pragma once

#include "runtime/hardware_confidential.hpp"

namespace korva {

bool has_tdx_signature();

// Returns the VMM's status, 0 for success. Halts when the TDX module itself fails.
u64 tdvmcall_checked(tdcall_registers* registers);
[[noreturn]] void tdvmcall_fatal();

// Reads 0xff, as an absent device does, when the VMM fails.
u8 tdvm_port_read_byte(u16 port);
void tdvm_port_write_byte(u8 value, u16 port);
void tdvm_port_write_word(u16 value, u16 port);

// True when every page of [start, end) was accepted.
[[nodiscard]] bool tdx_page_accept_range(u64 start, u64 end);

} // namespace korva
