// Builds and takes apart identity-mapping page tables, at the depth that paging_levels.hpp names.
#pragma once

#include "runtime/types.hpp"

namespace korva {

struct mapping_parameters {
    u64 (*allocate_page)(void* context); // a zeroed page, or 0
    void (*release_page)(u64 page, void* context);
    void* callback_context;
    u64 large_entry_flags; // of 2 MiB and 1 GiB leaves
    u64 address_offset;    // virtual less physical
    bool allow_1g_entries;
    u64 table_entry_flags; // of entries that point to a lower table
};

// The bits that `table_entry_flags` may have.
extern u64 page_entry_mask;

// Present, writable, accessed and dirty, with the encryption bit.
u64 default_table_entry_flags();

// The table that an entry, or CR3, points to.
u64* table_of(u64 entry);

// Maps physical [start, end), rounded out to 2 MiB; present entries stay as they are. Returns 0 or error_no_memory.
[[nodiscard]] int kernel_ident_mapping_init(mapping_parameters* params, u64 top_table, u64 start, u64 end);

// Its lower levels; they take virtual addresses.
[[nodiscard]] int ident_fill_512g_range(const mapping_parameters* params, u64* level4, u64 start, u64 end);
[[nodiscard]] int ident_fill_1g_range(const mapping_parameters* params, u64* level3, u64 start, u64 end);
void ident_fill_2m_range(const mapping_parameters* params, u64* directory, u64 start, u64 end);

// Hands every table page to `release_page`, the top-level table last.
void ident_tables_release(const mapping_parameters* params, u64 top_table);

} // namespace korva
