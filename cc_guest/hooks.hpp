// All that the loader knows of confidential computing: the encryption state, and the fixed points at which it calls
// in. On a machine without memory encryption each of them does nothing.
#pragma once

#include "loader/register_frame.hpp"
#include "runtime/boot_parameters.hpp"

namespace korva {

// Bits of the SEV status MSR.
constexpr u64 status_sev = bit(0);
constexpr u64 status_sev_es = bit(1);
constexpr u64 status_sev_snp = bit(2);
constexpr u64 status_secure_tsc = bit(11);

extern "C" {
// The encryption bit of a page-table entry, or 0.
extern u64 encryption_mask;
// The SEV status MSR.
extern u64 encryption_status;
extern u64 physical_address_mask;

// Fills the three above. It runs before the image is copied, with no console, no cleared data and no page-fault
// handler. Only when SEV is active does it read what the record names: the EFI tables, the boot data, the CC blob.
void memory_encryption_startup(boot_parameters* record);

// #VC, before and after the image is copied.
void vc_early_handler(saved_register_frame* frame, u64 error_code);
void vc_main_handler(saved_register_frame* frame, u64 error_code);
}

inline bool sev_es_active() {
    return (encryption_status & status_sev_es) != 0;
}

inline bool sev_snp_active() {
    return (encryption_status & status_sev_snp) != 0;
}

// Just before and just after the boot identity map is loaded.
u64 map_cc_blob_and_check(u64 top_table);
void snp_feature_gate();

// Around a change of a page's encryption bit: shared before it is cleared, private after it is set.
void set_one_page_shared(u64 page);
void set_one_page_private(u64 page);

bool is_ghcb_page(u64 address);
void ghcb_page_retire();

// Replaces `port_access_table` in a TDX guest.
void tdx_signature_probe();

// Finds the firmware's table of unaccepted memory; then accepts what is still pending of a range.
bool unaccepted_table_lookup();
void accept_range_via_bitmap(u64 start, u64 size);

} // namespace korva
