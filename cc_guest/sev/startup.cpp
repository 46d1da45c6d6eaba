#include "cc_guest/sev/startup.hpp"

#include "cc_guest/sev/cc_blob.hpp"
#include "cc_guest/sev/msr_protocol.hpp"
#include "runtime/hardware_confidential.hpp"
#include "runtime/report.hpp"

#include <utility>

namespace korva {

INITIALISED_DATA u64 encryption_mask;
INITIALISED_DATA u64 encryption_status;
u64 physical_address_mask = bit(52) - 1;
INITIALISED_DATA u64 encryption_check_scratch;
INITIALISED_DATA bool touch_after_validate;
INITIALISED_DATA u64 svsm_calling_area;
INITIALISED_DATA u8 guest_vmpl;

namespace {

constexpr u32 msr_svsm_calling_area = 0xc001f000;
constexpr u8 vmpl_unknown = 0xff;

bool snp_probe_cache;

// False when the processor has no SEV.
bool read_encryption_leaf(hw::cpuid_result* leaf) {
    if (hw::cpuid(cpuid_extended_maximum).eax < cpuid_encryption_leaf)
        return false;
    *leaf = hw::cpuid(cpuid_encryption_leaf);
    if (!(leaf->eax & encryption_eax_sev))
        return false;
    touch_after_validate = !(leaf->ebx & encryption_ebx_coherent_validation);
    return true;
}

void require_snp_hypervisor() {
    const u64 features = query_hypervisor_features();
    if (!(features & hypervisor_feature_snp))
        terminate_guest(reason_snp_unsupported);
    if (guest_vmpl != 0 && !(features & hypervisor_feature_several_vmpls))
        terminate_guest(reason_not_vmpl_0);
}

} // namespace

void memory_encryption_startup(boot_parameters* record) {
    if (record)
        record->cc_blob_pointer = 0;
    hw::cpuid_result leaf;
    if (!read_encryption_leaf(&leaf))
        return;
    // A guest that is not encrypted may have its boot data anywhere, and no page fault can be served yet.
    const u64 earlier_status = std::exchange(encryption_status, hw::read_msr(msr_sev_status));
    if (!(encryption_status & status_sev))
        return;

    // That answer was the hypervisor's. With a blob the next one comes from the table that the firmware vouches for.
    const bool has_blob = record && adopt_cc_blob(*record);
    if (!read_encryption_leaf(&leaf)) {
        if (has_blob)
            halt_with_error("SEV-SNP support indicated by CC blob, but not CPUID.");
        // The hypervisor has taken SEV back: nothing is encrypted, and the status is put back as it was. Only
        // `touch_after_validate` keeps what the first answer said, which nothing reads while no page is validated.
        encryption_status = earlier_status;
        return;
    }

    if (sev_es_active() && !negotiate_ghcb_version())
        terminate_guest(reason_protocol_unsupported);
    if (sev_snp_active())
        require_snp_hypervisor();
    else if (has_blob)
        halt_with_error("SEV-SNP supported indicated by CC blob, but not SEV status MSR.");
    encryption_mask = bit(leaf.ebx & encryption_ebx_bit_position);
}

u64 read_encryption_status() {
    hw::cpuid_result leaf;
    return read_encryption_leaf(&leaf) ? hw::read_msr(msr_sev_status) : 0;
}

bool snp_guest_probe() {
    if (snp_probe_cache)
        return true;
    hw::cpuid_result leaf;
    if (!read_encryption_leaf(&leaf) || !(hw::read_msr(msr_sev_status) & status_sev_snp))
        return false;

    snp_probe_cache = true;
    if (guest_vmpl == 0 && (leaf.eax & encryption_eax_calling_area_msr)) {
        svsm_calling_area = hw::read_msr(msr_svsm_calling_area);
        guest_vmpl = vmpl_unknown;
    }
    return true;
}

u64 check_encryption_bit(u64 top_table) {
    if (encryption_mask != 0 && encryption_status != 0)
        hw::expect_same_view_through(top_table, &encryption_check_scratch);
    return top_table;
}

u64 map_cc_blob_and_check(u64 top_table) {
    if (sev_snp_active())
        map_cc_blob(*boot_parameters_pointer);
    return check_encryption_bit(top_table);
}

} // namespace korva
