// The CC blob, through which an SEV-SNP guest's firmware or loader hands over the CPUID page and the secrets page.
#pragma once

#include "runtime/boot_parameters.hpp"
#include "runtime/efi_records.hpp"

namespace korva {

constexpr efi::guid cc_blob_guid = efi::make_guid("067b1f5f-cf26-44c5-8554-93d777912d42");

struct [[gnu::packed]] cc_blob_record {
    u32 blob_magic;
    u16 blob_version;
    u16 reserved_06;
    u64 secrets_page_address;
    u32 secrets_page_length;
    u32 reserved_14;
    u64 cpuid_page_address;
    u32 cpuid_page_length;
    u32 reserved_24;
};
static_assert(sizeof(cc_blob_record) == 40);
static_assert(offsetof(cc_blob_record, cpuid_page_address) == 0x18);

// Takes the CPUID table and the SVSM's description from the blob, and names the blob in the record. False when there is
// none; a bad one ends the guest. It runs before the image is copied.
bool adopt_cc_blob(boot_parameters& record);

// Adds the record's blob, if any, and its CPUID page to the boot identity map: the kernel reads them before it has page
// tables of its own.
void map_cc_blob(const boot_parameters& record);

} // namespace korva
