/*
 * Compares the memory map in the boot record with the one that the firmware reported, then writes
 * to the memory that the record calls usable and reads it back. The comparison has to come before
 * the overwriting, which may destroy the firmware's map. The overwriting first saves the usable
 * ranges in a static array, then walks them twice with the same helper, once to write and once to
 * verify.
 */
#include "demo_kernel/checks.hpp"
#include "demo_kernel/machine.hpp"
#include "demo_kernel/paging.hpp"
#include "runtime/efi_records.hpp"
#include "tests/support/probing_kernel/probes.hpp"

namespace demo {
namespace {

// ACPI 6.5, table 15.6.
address_range range_type_for(efi::memory_type type) {
    using enum efi::memory_type;
    // The loader's and the boot services' memory counts as usable too, since it is free once boot
    // services have ended. A type that no case names, such as runtime services data, ends up as
    // reserved.
    if (type == conventional || (type >= loader_code && type <= boot_services_data))
        return address_range::AddressRangeMemory;
    return type == acpi_reclaim ? address_range::AddressRangeACPI
           : type == acpi_nvs   ? address_range::AddressRangeNVS
                                : address_range::AddressRangeReserved;
}

bool is_covered(const boot_parameters& record, const efi::memory_descriptor& range) {
    bool covered = false;
    for_each_memory_range(record, [&](const memory_map_entry& entry) {
        // One entry of the same type must hold the whole range. Entries that merge several ranges
        // pass, but a range split over two entries does not.
        covered |= entry.range_type == range_type_for(range.type) && entry.start_address <= range.physical_start &&
                   range.physical_start + range.byte_length() <= entry.start_address + entry.byte_length;
    });
    return covered;
}

// The map's overflow node is among what gets overwritten.
memory_map_entry usable_ranges[512];
unsigned usable_count;

// Visits the pages of the saved ranges except those in [kernel_base, kernel_base + kernel_size()),
// because filling these would destroy the running program.
template <class Visit>
void for_each_spare_page(u64 kernel_base, Visit visit) {
    for (unsigned i = 0; i < usable_count; ++i) {
        const memory_map_entry range = usable_ranges[i];
        map_physical(range.start_address, range.byte_length);
        for (u64 page = range.start_address; page < range.start_address + range.byte_length; page += page_size)
            if (page < kernel_base || page >= kernel_base + kernel_size())
                visit(pointer_at<volatile u64>(page));
    }
}

} // namespace

void check_converted_map(const boot_parameters& record) {
    const efi::memory_map_view firmware_map = efi::recorded_memory_map(record.firmware_info);
    // The stride may be larger than the descriptor that this code knows, so the length comes from
    // the stride.
    map_physical(firmware_map.address, firmware_map.count * firmware_map.stride);

    bool all_covered = true;
    u64 firmware_bytes = 0, converted_bytes = 0;
    for (const efi::memory_descriptor& range : firmware_map) {
        all_covered &= is_covered(record, range);
        firmware_bytes += range.byte_length();
    }
    for_each_memory_range(record, [&](const memory_map_entry& entry) { converted_bytes += entry.byte_length; });
    // Coverage shows that no range was lost or changed its type. The equal sums then show that no
    // entry adds memory or overlaps another.
    check("converted map", all_covered && converted_bytes == firmware_bytes);
}

void overwrite_usable_memory(const hand_over& given) {
    for_each_memory_range(given.record, [](const memory_map_entry& entry) {
        if (entry.range_type == address_range::AddressRangeMemory)
            usable_ranges[usable_count++] = entry;
    });

    // Each page gets a value of its own, so that two addresses for one page show.
    constexpr unsigned words_per_page = page_size / sizeof(u64);
    // If 0x100000 and 0x200000 led to the same page, the second write would leave ~0x200000 there,
    // and the check at 0x100000 would fail.
    for_each_spare_page(given.physical_base, [](volatile u64* page) {
#pragma GCC unroll 32
        for (unsigned i = 0; i < words_per_page; ++i)
            page[i] = ~address_of(page);
    });

    // Checking needs a pass of its own after all the writing, as a page read back at once would
    // look right even if a later write reached it through another address.
    bool all_is_ram = true;
    u64 overwritten = 0;
    for_each_spare_page(given.physical_base, [&](volatile u64* page) {
        all_is_ram &= page[0] == ~address_of(page) && page[words_per_page - 1] == ~address_of(page);
        overwritten += page_size;
    });
    print_line("overwritten", overwritten, " bytes");
    check("usable memory is RAM", all_is_ram);
}

} // namespace demo
