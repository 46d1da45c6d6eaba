#include "loader/page_tables.hpp"

#include "cc_guest/hooks.hpp"
#include "loader/paging_levels.hpp"
#include "runtime/processor.hpp"

#include <span>

namespace korva {
namespace {

// Set in every level-4 and level-5 entry made here; the processor ignores it.
constexpr u64 entry_upper_level_mark = bit(58);

constexpr unsigned level4_shift = 39;
constexpr unsigned level3_shift = 30;
constexpr unsigned directory_shift = 21;

// Where the piece of [address, end) that one entry of a level covers ends.
u64 piece_end(u64 address, u64 end, unsigned shift) {
    const u64 last = address | (bit(shift) - 1);
    return last < end ? last + 1 : end;
}

// Runs `fill` on the table below `entry`. A new table is linked in only once it is filled.
template <class Fill>
int fill_below(const mapping_parameters* params, u64& entry, u64 mark, Fill fill) {
    if (entry & entry_present)
        return fill(table_of(entry));
    const u64 page = params->allocate_page(params->callback_context);
    if (page == 0 || fill(pointer_at<u64>(page)) != 0)
        return error_no_memory;
    entry = page | params->table_entry_flags | mark;
    return 0;
}

bool links_a_table(u64 entry) {
    return (entry & entry_present) && !(entry & entry_large);
}

std::span<const u64> entries_below(u64 entry) {
    return {table_of(entry), entries_per_table};
}

void release_table(const mapping_parameters* params, u64 entry) {
    params->release_page(address_of(table_of(entry)), params->callback_context);
}

// Releases the table that `entry` points to, a table of `level`, after all tables below it.
void release_tree(const mapping_parameters* params, u64 entry, unsigned level) {
    for (const u64 lower : entries_below(entry)) {
        if (level == 2 && !(lower & entry_large) && (lower & (entry_present | entry_global)))
            release_table(params, lower);
        else if (level > 2 && links_a_table(lower))
            release_tree(params, lower, level - 1);
    }
    release_table(params, entry);
}

} // namespace

u64 page_entry_mask = UINT64_MAX;

u64 default_table_entry_flags() {
    return encryption_mask | entry_present | entry_writable | entry_accessed | entry_dirty;
}

u64* table_of(u64 entry) {
    return pointer_at<u64>(align_down(entry & physical_address_mask & ~encryption_mask, page_size));
}

void ident_fill_2m_range(const mapping_parameters* params, u64* directory, u64 start, u64 end) {
    for (u64 address = align_down(start, large_page_size); address < end;
         address = piece_end(address, end, directory_shift)) {
        u64& entry = directory[(address >> directory_shift) % entries_per_table];
        if (!(entry & (entry_present | entry_large | entry_global)))
            entry = (address - params->address_offset) | params->large_entry_flags;
    }
}

int ident_fill_1g_range(const mapping_parameters* params, u64* level3, u64 start, u64 end) {
    for (u64 address = start, next; address < end; address = next) {
        next = piece_end(address, end, level3_shift);
        u64& entry = level3[(address >> level3_shift) % entries_per_table];
        if (entry & entry_large)
            continue;
        if (params->allow_1g_entries && !(entry & entry_present) && is_aligned(address | next, gib)) {
            entry = (address - params->address_offset) | params->large_entry_flags;
            continue;
        }
        const auto fill = [&](u64* directory) {
            ident_fill_2m_range(params, directory, address, next);
            return 0;
        };
        if (fill_below(params, entry, 0, fill) != 0)
            return error_no_memory;
    }
    return 0;
}

int ident_fill_512g_range(const mapping_parameters* params, u64* level4, u64 start, u64 end) {
    for (u64 address = start, next; address < end; address = next) {
        next = piece_end(address, end, level4_shift);
        u64& entry = level4[(address >> level4_shift) & (entries_per_level4_table - 1)];
        const auto fill = [&](u64* level3) { return ident_fill_1g_range(params, level3, address, next); };
        if (fill_below(params, entry, entry_upper_level_mark, fill) != 0)
            return error_no_memory;
    }
    return 0;
}

int kernel_ident_mapping_init(mapping_parameters* params, u64 top_table, u64 start, u64 end) {
    start += params->address_offset;
    end += params->address_offset;
    if (params->table_entry_flags == 0)
        params->table_entry_flags = default_table_entry_flags();
    params->table_entry_flags &= page_entry_mask;

    for (u64 address = start, next; address < end; address = next) {
        next = piece_end(address, end, top_level_shift);
        u64& entry = pointer_at<u64>(top_table)[(address >> top_level_shift) % entries_per_table];
        const auto fill = [&](u64* level4) { return ident_fill_512g_range(params, level4, address, next); };
        // With four levels the top-level entry is itself a level-4 table of one entry.
        if ((five_level_paging ? fill_below(params, entry, entry_upper_level_mark, fill) : fill(&entry)) != 0)
            return error_no_memory;
    }
    return 0;
}

void ident_tables_release(const mapping_parameters* params, u64 top_table) {
    release_tree(params, top_table, five_level_paging ? 5 : 4);
}

} // namespace korva
