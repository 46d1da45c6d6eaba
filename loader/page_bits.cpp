#include "loader/page_bits.hpp"

#include "cc_guest/hooks.hpp"
#include "loader/identity_map.hpp"
#include "loader/paging_levels.hpp"
#include "runtime/hardware_confidential.hpp"

namespace korva {
namespace {

constexpr unsigned bits_per_level = 9;
constexpr u64 pages_per_leaf = large_page_size / page_size;

// The map has no 1 GiB leaves, so every mapped address has one.
u64& directory_entry_of(u64 address) {
    u64* entry = &top_level_table;
    for (unsigned shift = top_level_shift; bit(shift) >= large_page_size; shift -= bits_per_level)
        entry = &table_of(*entry)[(address >> shift) % entries_per_table];
    return *entry;
}

bool split_leaf(u64& directory_entry, u64 leaf_start) {
    const u64 table = ident_map_params.allocate_page(ident_map_params.callback_context);
    if (table == 0)
        return false;
    for (u64 i = 0; i < pages_per_leaf; ++i)
        pointer_at<u64>(table)[i] = (leaf_start + i * page_size) | (ident_map_params.large_entry_flags & ~entry_large);
    // The running code may lie in this leaf, so the table has to be complete before it is linked in.
    __atomic_store_n(&directory_entry, table | ident_map_params.table_entry_flags, __ATOMIC_RELEASE);
    hw::write_cr3(top_level_table);
    return true;
}

} // namespace

int page_flags_change(u64 address, u64 set, u64 clear) {
    const u64 page = align_down(address, page_size);
    hw::touch_byte(address); // has the page-fault handler map it, if need be

    u64& directory_entry = directory_entry_of(page);
    if ((directory_entry & entry_large) && !split_leaf(directory_entry, align_down(page, large_page_size)))
        return error_no_memory;
    u64& entry = table_of(directory_entry)[page / page_size % pages_per_leaf];

    // The caches keep the encrypted and the unencrypted view of a line apart.
    if ((set | clear) & encryption_mask)
        hw::flush_page_from_caches(page);
    // Rescinding a page and validating it both need the encrypted view.
    if (clear & encryption_mask)
        set_one_page_shared(page);
    entry = (entry | set) & ~clear;
    if (set & encryption_mask)
        set_one_page_private(page);

    hw::write_cr3(top_level_table);
    return 0;
}

int page_encryption_clear(u64 address) {
    return page_flags_change(address, 0, encryption_mask);
}

int page_encryption_set(u64 address) {
    return page_flags_change(address, encryption_mask, 0);
}

int page_presence_clear(u64 address) {
    return page_flags_change(address, 0, entry_present);
}

} // namespace korva
