/*
 * Follows the EFI system table named in the boot record to the tables installed there, then checks
 * or prints their contents. `find_table` chooses the 32-bit or 64-bit layout by the loader's
 * signature and gives an address, from which the callers read fields at fixed offsets. The last
 * function goes further and calls the firmware's runtime services, after mapping the memory they
 * need.
 */
#include "demo_kernel/checks.hpp"
#include "demo_kernel/machine.hpp"
#include "demo_kernel/paging.hpp"
#include "runtime/efi_tables.hpp"
#include "tests/support/efi_loaders/firmware.hpp"
#include "tests/support/probing_kernel/probes.hpp"

namespace demo {
namespace {

using efi::make_guid;
using test_loader::random_seed_id;

bool is_firmware_64(const boot_parameters& record) {
    return record.firmware_info.loader_signature == loader_signature_efi64;
}

template <class Word>
const efi::system_table<Word>& system_table_of(const boot_parameters& record) {
    const firmware_info& info = record.firmware_info;
    return reach<efi::system_table<Word>>(join_halves(info.system_table_high, info.system_table_low));
}

template <class Word>
u64 find_table_in(const efi::system_table<Word>& system, const efi::guid& id) {
    // The result is dropped: the call is there for the whole array, before the search reads its
    // entries.
    reach<efi::configuration_table<Word>>(system.configuration_table, system.number_of_table_entries);
    return search_configuration_tables<Word>(system.configuration_table, system.number_of_table_entries, id);
}

// 0 when there is none.
u64 find_table(const boot_parameters& record, const efi::guid& id) {
    return is_firmware_64(record) ? find_table_in(system_table_of<u64>(record), id)
                                  : find_table_in(system_table_of<u32>(record), id);
}

// ACPI 6.5, 5.2.6.
constexpr u64 acpi_header_size = 36;

u32 acpi_table_length(u64 table) {
    return reach<u32>(table + 4);
}

// The bytes of an intact table, its checksum included, add up to 0 modulo 256. The length is
// checked first, so a wild value cannot send the sum through more than 1 MiB.
bool acpi_table_is_intact(u64 table) {
    const u32 length = acpi_table_length(table);
    if (length < acpi_header_size || length > mib)
        return false;
    const u8* bytes = &reach<u8>(table, length);
    u8 sum = 0;
    for (u32 i = 0; i < length; ++i)
        sum += bytes[i];
    return sum == 0;
}

} // namespace

// A loader that fills the record itself installs no table.
void check_initrd_table(const boot_parameters& record) {
    if (const u64 table = find_table(record, make_guid("5568e427-68fc-4f3d-ac74-ca555231cc68")))
        check("initrd table",
              reach<u64>(table) == initrd_address(record) && reach<u64>(table + 8) == initrd_length(record));
}

// The fields are packed: the log's length at 0, the length of the final events at 4, the format
// byte at 8 and the log itself from 9.
void print_event_log(const boot_parameters& record) {
    if (const u64 table = find_table(record, make_guid("b7799cb0-eca2-4943-9667-1fae07b747fa"))) {
        print_line("final events length", reach<u32>(table + 4));
        print_line("event log format", reach<u8>(table + 8));
        print_bytes("event log", table + 9, reach<u32>(table));
    }
}

void print_seed(const boot_parameters& record) {
    if (const u64 table = find_table(record, random_seed_id))
        print_bytes("seed", table + 4, reach<u32>(table));
}

void check_map_table(const boot_parameters& record) {
    constexpr u64 descriptors_offset = 0x28;
    const efi::memory_map_view map = efi::recorded_memory_map(record.firmware_info);
    const u64 table = find_table(record, make_guid("800f683f-d08b-423a-a293-965c3c6fe2b4"));
    // Compares addresses, not contents: the recorded map has to be the copy inside the table, 0x28
    // bytes in. That comparison comes first, so a missing table fails it before its fields are
    // read.
    check("map table", table + descriptors_offset == map.address && reach<u64>(table) == map.count * map.stride &&
                           reach<u64>(table + 8) == map.stride);
}

void check_acpi_tables(const boot_parameters& record) {
    constexpr u64 xsdt_address_offset = 24;
    const u64 root_pointer = find_table(record, make_guid("8868e871-e4f1-11d3-bc22-0080c73c8881"));
    const u64 xsdt = reach<u64>(root_pointer + xsdt_address_offset);
    bool intact = acpi_table_is_intact(xsdt);
    // Entries are 8-byte addresses after the header, so a length of 52 means (52 - 36) / 8 = 2
    // tables. The XSDT's length is used only once its checksum holds, and the first bad table ends
    // the walk.
    for (u64 offset = acpi_header_size; intact && offset < acpi_table_length(xsdt); offset += sizeof(u64))
        intact = acpi_table_is_intact(reach<u64>(xsdt + offset));
    check("ACPI tables", intact);
}

// The kernel has no thunk, so it cannot call 32-bit firmware.
void check_runtime_services(const boot_parameters& record) {
    if (!is_firmware_64(record))
        return;
    constexpr u64 EFI_MEMORY_RUNTIME = bit(63);
    // Runtime services run on the kernel's page tables, so their ranges have to be mapped before
    // the first call.
    for (const efi::memory_descriptor& range : efi::recorded_memory_map(record.firmware_info))
        if (range.attribute & EFI_MEMORY_RUNTIME)
            map_physical(range.physical_start, range.byte_length());

    const efi::system_table<u64>& system = system_table_of<u64>(record);
    const auto has_variable = [&system](const char16_t* name, const efi::guid& vendor) {
        u8 value[256];
        usize size = sizeof value;
        // Only success counts, so a variable longer than the 256-byte buffer is reported as
        // absent.
        return reach<test_loader::runtime_services>(system.runtime_services)
                   .get_variable(name, &vendor, nullptr, &size, value) == test_loader::success;
    };
    check("boot services ended", system.boot_services == 0);
    check("runtime services", has_variable(u"PlatformLang", make_guid("8be4df61-93ca-11d2-aa0d-00e098032b8c")));
    // Relies on the check before it, which shows that a variable that exists is found; without
    // that, a failing call would pass for an absent seed.
    check("no seed left for the next boot", !has_variable(u"RandomSeed", random_seed_id));
}

} // namespace demo
