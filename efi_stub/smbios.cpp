/*
 * Looks up SMBIOS records by type, through the firmware's protocol or by walking the version 2
 * table, and picks strings out of a record. The walk starts only after the anchors and checksums
 * of both nested entry points have been checked. A record's strings lie behind its formatted part,
 * so the walk and the string lookup both begin at the record's own length.
 */
#include "efi_stub/smbios.hpp"

#include "efi_stub/firmware/services.hpp"
#include "runtime/checksum.hpp"
#include "runtime/strings.hpp"

namespace korva::efi {
namespace {

constexpr guid SMBIOS_TABLE_GUID = make_guid("eb9d2d31-2d88-11d3-9a16-0090273fc14d");
constexpr u8 smbios_end_of_table = 127;

struct [[gnu::packed]] intermediate_entry_point {
    char anchor[5];
    u8 checksum;
    u16 table_length;
    u32 table_address;
    u8 unread[3];
};
static_assert(sizeof(intermediate_entry_point) == 15);

struct [[gnu::packed]] entry_point {
    u32 anchor;
    u8 checksum;
    u8 length;
    u8 unread[10];
    // Starts at offset 16, so its table_address, 8 bytes further in, lands on 0x18.
    intermediate_entry_point intermediate;
};
static_assert(offsetof(entry_point, intermediate.table_address) == 0x18);

bool is_valid(const entry_point& entry) {
    const intermediate_entry_point& inner = entry.intermediate;
    return entry.anchor == signature32("_SM_") && bcmp(inner.anchor, "_DMI_", sizeof inner.anchor) == 0 &&
           sums_to_zero(&entry, entry.length) && sums_to_zero(&inner, sizeof inner);
}

// A record's strings end in two NULs, also when it has none.
u64 record_after(u64 record, u64 end) {
    // A record of length 4 at address 100 without strings has its two NULs at 104, and the next
    // one starts at 106. If no NUL pair comes before the end, the result lies beyond `end` and
    // stops the caller's loop.
    u64 address = record + pointer_at<smbios_header>(record)->length;
    while (address + 1 < end && load_unaligned<u16>(pointer_at(address)) != 0)
        ++address;
    return address + 2;
}

} // namespace

const smbios_header* smbios_record_by_type(u8 type) {
    const auto* protocol = find_protocol<smbios_protocol>();
    u16 record_handle = smbios_protocol::start_of_search;
    const smbios_header* record = nullptr;
    return protocol && !failed(protocol->get_next(&record_handle, &type, &record)) ? record : nullptr;
}

const smbios_header* smbios_record_from_tables(u8 type) {
    const auto* entry = pointer_at<const entry_point>(find_config_table(SMBIOS_TABLE_GUID));
    if (!entry || !is_valid(*entry))
        return nullptr;

    const u64 start = entry->intermediate.table_address;
    const u64 end = start + entry->intermediate.table_length;
    for (u64 address = start; address + sizeof(smbios_header) < end; address = record_after(address, end)) {
        const auto* record = pointer_at<const smbios_header>(address);
        if (record->type == type)
            return record;
        // Tested after the match, so that a search for type 127 itself still finds the record.
        if (record->type == smbios_end_of_table)
            break;
    }
    return nullptr;
}

const char* smbios_record_string(const smbios_header* record, const u8* number) {
    if (!record)
        return nullptr;
    const char* text = pointer_at<const char>(address_of(record) + record->length);
    // String numbers count from 1. With the strings "AB", "C" and "D", number 3 skips 3 bytes,
    // then 2, and gives "D".
    for (unsigned i = 1; i < *number; ++i) {
        if (*text == '\0')
            return nullptr;
        text += strlen(text) + 1;
    }
    return text;
}

} // namespace korva::efi
