// Finds EFI configuration tables through the system table that the record names. It calls no firmware, so it works
// after boot services have ended.
#pragma once

#include "runtime/boot_parameters.hpp"
#include "runtime/efi_records.hpp"

namespace korva {

enum class efi_kind { firmware_64 = 0, firmware_32 = 1, none = 2 };

efi_kind efi_kind_from_signature(const boot_parameters& record);

u64 efi_systab_address(const boot_parameters& record);

// 0, or error_invalid with the outputs untouched.
[[nodiscard]] int efi_config_table_array(const boot_parameters& record, u64* address, u32* count);

// The first table with that GUID, or 0.
u64 efi_table_by_guid(const boot_parameters& record, u64 address, u32 count, efi::guid guid);

// The search itself, for a caller that knows the firmware's word size.
template <class Word>
u64 search_configuration_tables(u64 address, u64 count, const efi::guid& guid) {
    const auto* entries = pointer_at<const efi::configuration_table<Word>>(address);
    for (u64 i = 0; i < count; ++i)
        if (entries[i].vendor_guid == guid)
            return entries[i].vendor_table;
    return 0;
}

} // namespace korva
