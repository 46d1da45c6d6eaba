// The hooks of a machine without memory encryption.
#include "cc_guest/hooks.hpp"

#include "runtime/hardware.hpp"

namespace korva {

INITIALISED_DATA u64 encryption_mask;
INITIALISED_DATA u64 encryption_status;
u64 physical_address_mask = bit(52) - 1;

void memory_encryption_startup(boot_parameters* record) {
    if (record)
        record->cc_blob_pointer = 0;
}

void vc_early_handler(saved_register_frame* /*frame*/, u64 /*error_code*/) {
    hw::halt_forever();
}

void vc_main_handler(saved_register_frame* /*frame*/, u64 /*error_code*/) {
    hw::halt_forever();
}

u64 map_cc_blob_and_check(u64 top_table) {
    return top_table;
}

void snp_feature_gate() {}

bool is_ghcb_page(u64 /*address*/) {
    return false;
}

void ghcb_page_retire() {}

void tdx_signature_probe() {}

bool unaccepted_table_lookup() {
    return false;
}

void accept_range_via_bitmap(u64 /*start*/, u64 /*size*/) {}

} // namespace korva
