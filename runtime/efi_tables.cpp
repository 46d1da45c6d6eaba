/*
 * Reads the firmware's tables straight from memory, with the loader's signature deciding whether
 * their words have 64 or 32 bits. A caller first gets the array's address and count, then passes
 * both to the search by GUID, which takes the word size from the same record again. Without a
 * known signature the first step fails and the search gives 0.
 */
#include "runtime/efi_tables.hpp"

#include "runtime/boot_data.hpp"

namespace korva {
namespace {

template <class Word>
void read_table_array(u64 system_table, u64* address, u32* count) {
    const auto* table = pointer_at<const efi::system_table<Word>>(system_table);
    *address = table->configuration_table;
    *count = low_half(table->number_of_table_entries);
}

// A loader may supply its own array of configuration tables; 0 when it did not.
u64 replacement_table_array(const boot_parameters& record) {
    const boot_data_node* node = find_node(record, node_type_firmware_tables);
    return node ? node->payload<firmware_tables_payload>().config_table_address : 0;
}

} // namespace

efi_kind efi_kind_from_signature(const boot_parameters& record) {
    switch (record.firmware_info.loader_signature) {
    case loader_signature_efi64:
        return efi_kind::firmware_64;
    case loader_signature_efi32:
        return efi_kind::firmware_32;
    default:
        return efi_kind::none;
    }
}

u64 efi_systab_address(const boot_parameters& record) {
    return join_halves(record.firmware_info.system_table_high, record.firmware_info.system_table_low);
}

int efi_config_table_array(const boot_parameters& record, u64* address, u32* count) {
    const u64 system_table = efi_systab_address(record);
    const efi_kind kind = efi_kind_from_signature(record);
    // These checks come before the system table is read, as its layout depends on the kind.
    if (!address || !count || system_table == 0 || kind == efi_kind::none)
        return error_invalid;

    // A replacement array from the loader is not looked up for 32-bit firmware.
    if (kind == efi_kind::firmware_32) {
        read_table_array<u32>(system_table, address, count);
        return 0;
    }
    read_table_array<u64>(system_table, address, count);
    // Only the address is replaced; the count remains that of the system table.
    if (const u64 replacement = replacement_table_array(record); replacement != 0)
        *address = replacement;
    return 0;
}

u64 efi_table_by_guid(const boot_parameters& record, u64 address, u32 count, efi::guid guid) {
    switch (efi_kind_from_signature(record)) {
    // The word size sets the step through the array: 24 bytes here, 20 for 32-bit firmware.
    case efi_kind::firmware_64:
        return search_configuration_tables<u64>(address, count, guid);
    case efi_kind::firmware_32:
        return search_configuration_tables<u32>(address, count, guid);
    default:
        return 0;
    }
}

} // namespace korva
