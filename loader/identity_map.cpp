/*
 * Builds the page tables that map addresses to themselves, in large pages, with table pages drawn
 * from a fixed pool. The setup first fills in the mapping parameters, chooses a top-level table
 * and maps the image, the boot record and the command line; only then does it load CR3. Later
 * ranges are added through ident_map_ensure, which halts when a mapping fails.
 */
#include "loader/identity_map.hpp"

#include "cc_guest/hooks.hpp"
#include "loader/image_layout.hpp"
#include "loader/paging_levels.hpp"
#include "runtime/boot_data.hpp"
#include "runtime/command_line.hpp"
#include "runtime/hardware.hpp"
#include "runtime/memory.hpp"
#include "runtime/report.hpp"

namespace korva {

mapping_parameters ident_map_params;
u64 top_level_table;

namespace {

page_pool page_table_pool;

// The 32-bit entry's tables are kept and extended. A loader's are left behind: they may lie where the kernel goes.
void choose_top_level_table() {
    const u64* current = table_of(hw::read_cr3());
    // With five levels CR3 names the table above, so the comparison with the pool needs the level
    // 4 table beneath it.
    const u64* level4 = five_level_paging ? level4_table_below_top() : current;
    const bool tables_are_ours = address_of(level4) == address_of(head_table_pool);

    const u64 kept = tables_are_ours ? entry_tables_size : 0;
    // The pool begins behind the tables that are kept. The clearing below thus spares those in
    // use, while each page taken later starts without stale entries.
    page_table_pool = {address_of(head_table_pool) + kept, head_table_pool_size - kept, 0};
    memset(pointer_at(page_table_pool.pool_base), 0, page_table_pool.pool_size);
    top_level_table = tables_are_ours ? address_of(current) : pool_page_take(&page_table_pool);
}

void map_bytes(u64 start, u64 length) {
    ident_map_ensure(start, start + length);
}

} // namespace

u64 pool_page_take(void* pool) {
    auto& [pool_base, pool_size, pool_used] = *static_cast<page_pool*>(pool);
    if (pool_used >= pool_size)
        return 0;
    // With the base at 0x10000 and 0x2000 bytes used, the count becomes 0x3000 and the page at
    // 0x12000 is returned.
    pool_used += page_size;
    return pool_base + pool_used - page_size;
}

void ident_map_ensure(u64 start, u64 end) {
    // Rounded outwards to whole large pages: with 2 MiB pages, 0x3ff000 to 0x401000 maps 0x200000
    // to 0x600000.
    if (kernel_ident_mapping_init(&ident_map_params, top_level_table, align_down(start, large_page_size),
                                  align_up(end, large_page_size)) != 0)
        halt_with_error("Error: kernel_ident_mapping_init() failed\n");
}

void ident_map_setup(boot_parameters* record) {
    ident_map_params.allocate_page = pool_page_take;
    ident_map_params.callback_context = &page_table_pool;
    ident_map_params.table_entry_flags = default_table_entry_flags();
    ident_map_params.large_entry_flags = default_table_entry_flags() | entry_large | entry_global;
    // The encryption bit sits among the address bits of an entry and must be masked off before a
    // table is followed.
    physical_address_mask &= ~encryption_mask;
    choose_top_level_table();

    // The code goes on running from the image when CR3 changes, so the new tables must already
    // hold it.
    ident_map_ensure(address_of(_head), address_of(image_end));
    boot_parameters_pointer = record;
    map_bytes(address_of(record), sizeof *record);
    map_bytes(boot_cmdline_address(), max_command_line_length + 1);
    map_cc_blob_and_check(top_level_table);
    hw::write_cr3(top_level_table);

    // Only now: reading a node that the loader left unmapped faults, and faults are cured in the new tables.
    for (const boot_data_node* node = first_node(*record); node; node = node_after(node))
        map_bytes(address_of(node), node->total_bytes());

    snp_feature_gate();
}

} // namespace korva
