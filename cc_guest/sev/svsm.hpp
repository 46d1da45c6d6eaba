// Calls to the SVSM, which does for an SEV-SNP guest below VMPL 0 what only VMPL 0 may (AMD's SVSM specification).
// Usable once the calling area is known.
#pragma once

#include "runtime/types.hpp"

namespace korva {

struct svsm_request {
    u64 calling_area;
    u64 rax_in, rcx_in, rdx_in, r8_in, r9_in;
    u64 rax_out, rcx_out, rdx_out, r8_out, r9_out;
};

// Validates or rescinds one 4 KiB page, or ends the guest.
void svsm_validate_page(u64 page, bool validate, u64 calling_area_virtual, u64 calling_area_physical);

// Both give 0, error_try_again or error_invalid.
[[nodiscard]] int svsm_call_via_msr(svsm_request* request);
[[nodiscard]] int svsm_result_status(const svsm_request* request);

// For a caller that has written the GHCB MSR itself. Afterwards `*pending` and the calling area's flag change places.
void svsm_call_via_caa(svsm_request* request, u8* pending);

} // namespace korva
