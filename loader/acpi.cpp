/*
 * Finds the ACPI root pointer and, from it, the SRAT with the memory ranges that are not
 * hot-pluggable. locate_rsdp takes the address already in the boot record, else searches the EFI
 * tables, else the BIOS areas. Its result has to be stored in the record before
 * scan_srat_fixed_ranges runs, because the SRAT lookup starts there unless the command line names
 * another address.
 */
#include "loader/acpi.hpp"

#include "runtime/bios_data_area.hpp"
#include "runtime/checksum.hpp"
#include "runtime/command_line.hpp"
#include "runtime/efi_tables.hpp"
#include "runtime/numbers.hpp"
#include "runtime/report.hpp"
#include "runtime/strings.hpp"

namespace korva {

fixed_range fixed_memory_ranges[fixed_range_capacity];

namespace {

// ACPI 6.5, section 5.2.
struct [[gnu::packed]] root_pointer {
    char signature[8];
    u8 checksum;
    char oem_id[6];
    u8 revision;
    u32 rsdt_address;
    u32 length; // from here on only with revision 2 and later
    u64 xsdt_address;
    u8 extended_checksum;
    u8 reserved[3];
};
static_assert(offsetof(root_pointer, length) == 20 && sizeof(root_pointer) == 36);

struct [[gnu::packed]] description_header {
    u32 signature;
    u32 length;
    u8 unread[28];
};
static_assert(sizeof(description_header) == 36);

struct [[gnu::packed]] memory_affinity {
    u8 type; // every SRAT subtable starts with these two
    u8 length;
    u8 unread[6];
    u64 base_address;
    u64 range_length;
    u32 reserved;
    u32 flags;
};
static_assert(offsetof(memory_affinity, base_address) == 8 && offsetof(memory_affinity, flags) == 28);

// The common header of 36 bytes is followed by 12 reserved bytes.
constexpr u32 srat_first_subtable = 48;
constexpr u8 subtable_memory_affinity = 1;
constexpr u32 affinity_hot_pluggable = bit(1);

constexpr efi::guid acpi_20_table_guid = efi::make_guid("8868e871-e4f1-11d3-bc22-0080c73c8881");
constexpr efi::guid acpi_10_table_guid = efi::make_guid("eb9d2d30-2d88-11d3-9a16-0090273fc14d");

u64 rsdp_from_efi(const boot_parameters& record) {
    // Returning 0 for a machine without EFI lets the caller go on to the BIOS scan; a record that
    // claims EFI does not get that far without its tables.
    if (efi_kind_from_signature(record) == efi_kind::none)
        return 0;
    if (efi_systab_address(record) == 0)
        halt_with_error("EFI support advertised, but unable to locate system table.");
    u64 tables;
    u32 count;
    if (efi_config_table_array(record, &tables, &count) != 0 || tables == 0)
        halt_with_error("EFI config table not found.");

    // The newer entry is tried first, since only its root pointer can lead to an XSDT.
    const u64 rsdp = efi_table_by_guid(record, tables, count, acpi_20_table_guid);
    return rsdp != 0 ? rsdp : efi_table_by_guid(record, tables, count, acpi_10_table_guid);
}

u64 scan_for_rsdp(u32 start, u32 length) {
    // The root pointer lies on a 16-byte boundary, so other addresses need no look.
    for (u32 address = start; address < start + length; address += 16) {
        const u8* bytes = hw::low_memory(address);
        // The first sum covers the 20 bytes that each revision has. From revision 2 on, all 36
        // bytes must sum to zero as well.
        if (bcmp(bytes, "RSD PTR ", 8) == 0 && sums_to_zero(bytes, offsetof(root_pointer, length)) &&
            (bytes[offsetof(root_pointer, revision)] < 2 || sums_to_zero(bytes, sizeof(root_pointer))))
            return address;
    }
    return 0;
}

u64 rsdp_from_bios() {
    constexpr u32 bios_data_area = 0x400;
    constexpr u32 bios_rom = 0xe0000;
    const u32 extended_area = extended_bios_data_address();
    // An extended area at or below 0x400 counts as absent. The fallback scan then covers the
    // 0x20000 bytes from 0xe0000 up to 1 MiB.
    const u64 rsdp = extended_area > bios_data_area ? scan_for_rsdp(extended_area, kib) : 0;
    return rsdp != 0 ? rsdp : scan_for_rsdp(bios_rom, mib - bios_rom);
}

bool acpi_option_is(const char* word) {
    char value[10];
    return boot_cmdline_value("acpi", value, sizeof value) > 0 && strcmp(value, word) == 0;
}

// 0 when the option is absent or unusable.
u64 rsdp_from_command_line() {
    // Room for 18 characters and the NUL, just enough for a full 64-bit address with its prefix. A
    // length of 19 or more therefore means that the value did not fit.
    char value[sizeof "0x0123456789abcdef"];
    const int length = boot_cmdline_value("acpi_rsdp", value, sizeof value);
    if (length >= static_cast<int>(sizeof value)) {
        print_boot_warning("acpi_rsdp= value too long; ignoring");
        return 0;
    }
    u64 address;
    return length > 0 && parse_u64_strict(value, 16, &address) == 0 ? address : 0;
}

// `Entry` is u32 in an RSDT and u64 in an XSDT.
template <class Entry>
const description_header* find_srat_in(u64 root_table) {
    if (root_table == 0)
        return nullptr;
    const u64 length = pointer_at<description_header>(root_table)->length;
    // Entries follow the 36-byte header directly, so 8-byte ones are not aligned. An XSDT of
    // length 60 has them at 36, 44 and 52; a partial entry at the end is ignored.
    for (u64 offset = sizeof(description_header); offset + sizeof(Entry) <= length; offset += sizeof(Entry)) {
        const auto* table = pointer_at<description_header>(load_unaligned<Entry>(pointer_at(root_table + offset)));
        if (table && table->signature == signature32("SRAT"))
            return table;
    }
    return nullptr;
}

const description_header* find_srat() {
    if (acpi_option_is("off"))
        return nullptr;
    const u64 named = rsdp_from_command_line();
    const auto* rsdp = pointer_at<root_pointer>(named != 0 ? named : boot_parameters_pointer->rsdp_address);
    if (!rsdp)
        return nullptr;
    // The revision is tested before the XSDT address is read, because an older root pointer ends
    // before that field. The word "rsdt" forces the 32-bit table even where both exist.
    if (!acpi_option_is("rsdt") && rsdp->revision > 1 && rsdp->xsdt_address != 0)
        return find_srat_in<u64>(rsdp->xsdt_address);
    return find_srat_in<u32>(rsdp->rsdt_address);
}

} // namespace

u64 locate_rsdp() {
    const boot_parameters& record = *boot_parameters_pointer;
    if (record.rsdp_address != 0)
        return record.rsdp_address;
    const u64 rsdp = rsdp_from_efi(record);
    return rsdp != 0 ? rsdp : rsdp_from_bios();
}

i32 scan_srat_fixed_ranges() {
    const description_header* srat = find_srat();
    if (!srat)
        return 0;

    i32 count = 0;
    for (u64 offset = srat_first_subtable; offset + 2 < srat->length;) {
        const auto* subtable = pointer_at<memory_affinity>(address_of(srat) + offset);
        // A length of 0 would keep the loop on the same subtable for good. The whole list is given
        // up, so callers must go by the count and not by what the array holds.
        if (subtable->length == 0)
            return 0;
        // One that the table's end cuts short is passed over.
        if (subtable->type == subtable_memory_affinity && offset + sizeof *subtable <= srat->length &&
            !(subtable->flags & affinity_hot_pluggable) && subtable->range_length != 0) {
            fixed_memory_ranges[count] = {subtable->base_address, subtable->range_length};
            // Filling the last slot also gives up, as further ranges could no longer be listed. A
            // result other than 0 is thus at most 2047.
            if (++count == fixed_range_capacity)
                return 0;
        }
        offset += subtable->length;
    }
    return count;
}

} // namespace korva
