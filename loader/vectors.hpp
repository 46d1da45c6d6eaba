// The 64-bit interrupt table of the protected-mode road, in the three forms it takes one after the other.
#pragma once

#include "loader/register_frame.hpp"

namespace korva {

extern u32 stray_nmi_tally;

extern "C" {
// Before the image is copied: only #VC, answered without a GHCB.
void vectors_install_early();
// In the copy: page faults, NMI, and under SEV-ES #VC through the GHCB.
void vectors_install_boot();

void nmi_count_spurious(saved_register_frame* frame, u64 error_code);
}

// Gives the GHCB back and loads an empty table. After it no exception can be served, so under SEV-ES nothing may print.
void vectors_remove();

} // namespace korva
