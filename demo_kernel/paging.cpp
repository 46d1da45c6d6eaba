#include "demo_kernel/paging.hpp"

#include "demo_kernel/machine.hpp"
#include "runtime/processor.hpp"

namespace demo {
namespace {

using page_table = u64[entries_per_table];

constexpr unsigned table_capacity = 48;

// In .data, since .bss may not be mapped before these tables are.
[[gnu::section(".data.page_tables")]] alignas(page_size) page_table tables[table_capacity];
[[gnu::section(".data.paging")]] unsigned tables_used;
// The tables are reached by their physical address, which stays mapped.
[[gnu::section(".data.paging")]] u64 top_table;

u64 take_table() {
    if (tables_used == table_capacity)
        switch_off(false);
    return top_table + tables_used++ * page_size;
}

void map_large_page(u64 virtual_address, u64 physical_address) {
    const auto entry_in = [virtual_address](u64 table, unsigned level) -> u64& {
        return pointer_at<u64>(table)[(virtual_address >> (3 + 9 * level)) % entries_per_table];
    };
    u64 table = top_table;
    for (unsigned level = paging_levels(); level > 2; --level) {
        u64& entry = entry_in(table, level);
        if (entry == 0)
            entry = take_table() | entry_present | entry_writable;
        table = entry & entry_address_bits;
    }
    entry_in(table, 2) = physical_address | entry_present | entry_writable | entry_large;
    asm volatile("" : : : "memory"); // before any access through the new entry
}

} // namespace

unsigned paging_levels() {
    u64 cr4;
    asm("mov %%cr4, %0" : "=r"(cr4));
    return cr4 & cr4_la57 ? 5 : 4;
}

void map_physical(u64 address, u64 length) {
    for (u64 page = align_down(address, large_page_size); page < address + length; page += large_page_size)
        map_large_page(page, page);
}

u64 build_page_tables(u64 physical_base, u64 virtual_base) {
    top_table = address_of(tables);
    tables_used = 1;
    map_physical(physical_base, kernel_size());
    for (u64 offset = 0; offset < kernel_size(); offset += large_page_size)
        map_large_page(virtual_base + offset, physical_base + offset);
    return top_table;
}

} // namespace demo
