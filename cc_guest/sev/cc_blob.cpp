#include "cc_guest/sev/cc_blob.hpp"

#include "cc_guest/hooks.hpp"
#include "cc_guest/sev/cpuid_table.hpp"
#include "cc_guest/sev/ghcb_lifecycle.hpp"
#include "cc_guest/sev/msr_protocol.hpp"
#include "cc_guest/sev/startup.hpp"
#include "loader/identity_map.hpp"
#include "runtime/boot_data.hpp"
#include "runtime/efi_tables.hpp"
#include "runtime/hardware_confidential.hpp"

namespace korva {
namespace {

// The fields that AMD's SVSM specification adds to the secrets page.
struct [[gnu::packed]] svsm_secrets {
    u64 unread_base;
    u64 secrets_svsm_size;
    u64 secrets_svsm_calling_area;
    u32 unread_version;
    u8 secrets_svsm_guest_vmpl;
};
constexpr u64 svsm_secrets_offset = 0x140;
static_assert(svsm_secrets_offset + offsetof(svsm_secrets, secrets_svsm_size) == 0x148);
static_assert(svsm_secrets_offset + offsetof(svsm_secrets, secrets_svsm_guest_vmpl) == 0x15c);

u64 find_cc_blob(const boot_parameters& record) {
    u64 tables;
    u32 count;
    if (efi_config_table_array(record, &tables, &count) == 0)
        if (const u64 blob = efi_table_by_guid(record, tables, count, cc_blob_guid); blob != 0)
            return blob;
    const boot_data_node* node = find_node(record, node_type_cc_blob);
    return node ? node->payload<cc_blob_payload>().blob_address : 0;
}

// Only VMPL 0 may set what VMPL 1 can do with a page. Any private page serves; this one is not yet in use.
bool runs_below_vmpl_0() {
    constexpr u64 vmpl_1_may_do_nothing = 1;
    return hw::rmpadjust(address_of(&ghcb_block), vmpl_1_may_do_nothing) != 0;
}

void adopt_svsm(const cc_blob_record& blob) {
    if (blob.secrets_page_address == 0 || blob.secrets_page_length != page_size)
        terminate_guest(reason_bad_secrets_page);
    const svsm_secrets secrets = *pointer_at<svsm_secrets>(blob.secrets_page_address + svsm_secrets_offset);
    if (secrets.secrets_svsm_size == 0)
        terminate_guest(reason_no_svsm);
    if (secrets.secrets_svsm_guest_vmpl == 0)
        terminate_guest(reason_svsm_vmpl_0);
    guest_vmpl = secrets.secrets_svsm_guest_vmpl;
    if (!is_aligned(secrets.secrets_svsm_calling_area, page_size))
        terminate_guest(reason_bad_calling_area);
    svsm_calling_area = secrets.secrets_svsm_calling_area;

    for (cpuid_table_entry& entry : guest_cpuid_table.valid_entries())
        if (entry.leaf == cpuid_encryption_leaf)
            entry.eax |= encryption_eax_calling_area_msr;
}

} // namespace

bool adopt_cc_blob(boot_parameters& record) {
    const u64 address = find_cc_blob(record);
    if (address == 0)
        return false;
    // The record could not name it to the kernel.
    if (high_half(address) != 0)
        terminate_guest(reason_snp_unsupported);

    const cc_blob_record blob = *pointer_at<cc_blob_record>(address);
    if (blob.blob_magic != signature32("AMDE"))
        terminate_guest(reason_snp_unsupported);
    if (blob.cpuid_page_address == 0 || blob.cpuid_page_length < page_size ||
        !load_cpuid_table(blob.cpuid_page_address))
        terminate_guest(reason_bad_cpuid_page);
    // Without SEV-SNP the probe is an undefined instruction, and the caller reports the blob as misplaced.
    if (sev_snp_active() && runs_below_vmpl_0())
        adopt_svsm(blob);

    record.cc_blob_pointer = low_half(address);
    return true;
}

void map_cc_blob(const boot_parameters& record) {
    const auto* blob = pointer_at<const cc_blob_record>(record.cc_blob_pointer);
    if (!blob)
        return;
    ident_map_ensure(address_of(blob), address_of(blob + 1));
    ident_map_ensure(blob->cpuid_page_address, blob->cpuid_page_address + blob->cpuid_page_length);
}

} // namespace korva
