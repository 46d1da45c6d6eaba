// Gives the kernel five paging levels when the processor has them and "no5lvl" is absent, else four. The firmware
// knows only the depth that it chose, so the switch is prepared under boot services and made after them. In mixed mode
// the depth stays four.
#pragma once

#include "efi_stub/firmware/status.hpp"

namespace korva::efi {

// 0, or two pages below 4 GiB: the trampoline, then room for a top-level table.
extern u64 stub_trampoline_pages;

status efi_setup_5level_paging();

// After `memory_encryption_startup`.
void stub_paging_level_switch();

} // namespace korva::efi
