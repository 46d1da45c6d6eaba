#include "cc_guest/acceptance.hpp"

#include "cc_guest/hooks.hpp"
#include "cc_guest/sev/page_state.hpp"
#include "cc_guest/sev/startup.hpp"
#include "cc_guest/tdx/services.hpp"
#include "runtime/efi_tables.hpp"
#include "runtime/report.hpp"

#include <algorithm>

namespace korva {

unaccepted_memory_table* unaccepted_table_pointer;

namespace {

bool accept_platform_probed;
bool accept_platform_is_tdx;

bool platform_is_tdx() {
    if (!accept_platform_probed) {
        accept_platform_is_tdx = has_tdx_signature();
        accept_platform_probed = true;
    }
    return accept_platform_is_tdx;
}

} // namespace

void platform_accept_range(u64 start, u64 end) {
    if (platform_is_tdx()) {
        if (!tdx_page_accept_range(start, end))
            fatal_formatted("TDX: Failed to accept memory\n");
    } else if (snp_guest_probe()) {
        validate_range_private(start, end);
    } else {
        halt_with_error("Cannot accept memory: unknown platform\n");
    }
}

void adopt_unaccepted_table(unaccepted_memory_table* table) {
    if (table->unit_bytes == 0)
        halt_with_error("Unaccepted memory table has a unit size of 0\n");
    unaccepted_table_pointer = table;
}

bool unaccepted_table_lookup() {
    const boot_parameters& record = *boot_parameters_pointer;
    if (efi_kind_from_signature(record) == efi_kind::none)
        return false;

    u64 tables;
    u32 count;
    if (efi_config_table_array(record, &tables, &count) != 0) {
        print_boot_warning("EFI config table not found.");
        return false;
    }
    auto* table =
        pointer_at<unaccepted_memory_table>(efi_table_by_guid(record, tables, count, unaccepted_memory_table_guid));
    if (!table)
        return false;
    if (table->table_version != unaccepted_table_version)
        halt_with_error("Unknown version of unaccepted memory table\n");
    adopt_unaccepted_table(table);
    return true;
}

void accept_range_via_bitmap(u64 start, u64 size) {
    unaccepted_memory_table* const table = unaccepted_table_pointer;
    const u64 end = start + size;
    if (!table || end <= table->base_address)
        return;

    const u64 base = table->base_address;
    const u64 unit = table->unit_bytes;
    const u64 limit = std::min(table->bitmap_bytes * 8, (end - base - 1) / unit + 1);
    u8* const bitmap = table->pending_bitmap();

    // Run by run, so that TDX can accept large pages.
    u64 first = next_set_bit(bitmap, limit, (std::max(start, base) - base) / unit);
    while (first < limit) {
        const u64 beyond = next_clear_bit(bitmap, limit, first + 1);
        platform_accept_range(base + first * unit, base + beyond * unit);
        bits_clear_range(bitmap, first, beyond - first);
        first = next_set_bit(bitmap, limit, beyond + 1);
    }
}

} // namespace korva
