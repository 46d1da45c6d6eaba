/*
 * Takes over or creates the bitmap of unaccepted memory, then splits ranges between that bitmap
 * and immediate acceptance. create_unaccepted_table must run first, because it sets the pointer
 * that mark_unaccepted_range works from; with a null pointer the whole range is accepted at once.
 * A new table starts with its bits clear, so a unit becomes pending only when a range covering it
 * is marked.
 */
#include "efi_stub/unaccepted_memory.hpp"

#include "cc_guest/acceptance.hpp"
#include "efi_stub/firmware/security_protocols.hpp"
#include "efi_stub/log.hpp"
#include "runtime/memory.hpp"

#include <algorithm>

namespace korva::efi {
namespace {

constexpr u64 units_per_byte = 8;

status install_empty_table(u64 start, u64 end) {
    constexpr u32 unit = large_page_size;
    // With units of 2 MiB, memory from 3 to 21 MiB gives base 2 MiB and an end of 22 MiB. That
    // makes 10 units, which need 2 bitmap bytes.
    const u64 base = align_down(start, unit);
    const u64 units = (align_up(end, unit) - base) / unit;
    const u64 bitmap_bytes = align_up(units, units_per_byte) / units_per_byte;

    pool_buffer<unaccepted_memory_table> buffer;
    // The table is still written after boot services have ended and then goes to the kernel, so it
    // needs a memory type that outlives them.
    if (const status result =
            buffer.allocate(sizeof(unaccepted_memory_table) + bitmap_bytes, memory_type::acpi_reclaim);
        failed(result)) {
        stub_log(AS_ERROR "ERROR: Failed to allocate unaccepted memory config table\n");
        return result;
    }
    unaccepted_memory_table* table = buffer.get();
    *table = {unaccepted_table_version, unit, base, bitmap_bytes};
    // Pool memory comes with arbitrary contents, and a stray 1 would declare a unit pending that
    // was never marked.
    memset(table->pending_bitmap(), 0, bitmap_bytes);

    if (const status result = buffer.install_as(unaccepted_memory_table_guid); failed(result)) {
        stub_log(AS_ERROR "ERROR: Failed to install unaccepted memory config table!\n");
        return result;
    }
    adopt_unaccepted_table(table);
    return EFI_SUCCESS;
}

void accept_unless_empty(u64 start, u64 end) {
    if (start < end)
        platform_accept_range(start, end);
}

} // namespace

void allow_unaccepted_memory() {
    const auto* protocol = find_protocol<sev_memory_acceptance_protocol>();
    if (protocol && failed(protocol->leave_memory_unaccepted()))
        stub_log(AS_ERROR "ERROR: Memory acceptance protocol failed\n");
}

status create_unaccepted_table(u32 count, const memory_map_snapshot* snapshot) {
    // Cleared first, so that each failing return below leaves no table behind rather than a stale
    // one.
    unaccepted_table_pointer = nullptr;
    if (auto* table = pointer_at<unaccepted_memory_table>(find_config_table(unaccepted_memory_table_guid))) {
        if (table->table_version != unaccepted_table_version) {
            stub_log(AS_ERROR "ERROR: Unknown version of unaccepted memory table\n");
            return EFI_UNSUPPORTED;
        }
        // Refused while the firmware's console can still show why: the protected-mode road's halt would hang inside
        // boot services without a word.
        if (table->unit_bytes == 0) {
            stub_log(AS_ERROR "ERROR: Unaccepted memory table has a unit size of 0\n");
            return EFI_UNSUPPORTED;
        }
        adopt_unaccepted_table(table);
        return EFI_SUCCESS;
    }

    memory_map_view map = snapshot->descriptors();
    map.count = count;
    // The bounds start out crossed. If no descriptor is unaccepted they stay so, and the function
    // succeeds without a table.
    u64 start = UINT64_MAX;
    u64 end = 0;
    for (const memory_descriptor& descriptor : map) {
        if (descriptor.type == memory_type::unaccepted) {
            start = std::min(start, u64{descriptor.physical_start});
            end = std::max(end, descriptor.physical_end());
        }
    }
    return start <= end ? install_empty_table(start, end) : EFI_SUCCESS;
}

void mark_unaccepted_range(u64 start, u64 end) {
    unaccepted_memory_table* table = unaccepted_table_pointer;
    // Only from two units on is a range sure to hold a whole one.
    if (!table || end - start < 2 * u64{table->unit_bytes}) {
        accept_unless_empty(start, end);
        return;
    }

    const u64 unit = table->unit_bytes;
    // Rounded inwards, because a bit speaks for its whole unit and would otherwise cover memory
    // outside the range. With 2 MiB units, 3 to 9 MiB leaves 4 to 8 MiB for the bitmap, and the
    // two ends are accepted at once.
    const u64 whole_start = align_up(start, unit);
    const u64 whole_end = align_down(end, unit);
    accept_unless_empty(start, whole_start);
    accept_unless_empty(whole_end, end);

    const u64 base = table->base_address;
    // A firmware table need not span the range. If 8 bits of 2 MiB start at 6 MiB, they reach 22
    // MiB; of a range from 4 to 30 MiB, bits 0 to 7 are set, and 4 to 6 and 22 to 30 MiB are
    // accepted. Without any overlap both marks coincide and everything is accepted.
    const u64 marked_start = std::clamp(base, whole_start, whole_end);
    const u64 marked_end = std::clamp(base + table->bitmap_bytes * units_per_byte * unit, marked_start, whole_end);
    accept_unless_empty(whole_start, marked_start);
    accept_unless_empty(marked_end, whole_end);
    if (marked_start < marked_end)
        bits_set_range(table->pending_bitmap(), low_half((marked_start - base) / unit),
                       low_half((marked_end - marked_start) / unit));
}

} // namespace korva::efi
