// The kernel's own page tables: itself at its virtual address, and physical memory one to one as it is needed.
#pragma once

#include "demo_kernel/kernel.hpp"
#include "runtime/boot_data.hpp"

namespace demo {

// Returns the value for CR3. It runs at the kernel's physical address, so its file is compiled position-independent.
extern "C" u64 build_page_tables(u64 physical_base, u64 virtual_base);

// The depth is the image's choice; the kernel keeps it.
unsigned paging_levels();

void map_physical(u64 address, u64 length);

template <class T>
T& reach(u64 address, u64 count = 1) {
    map_physical(address, count * sizeof(T));
    return *pointer_at<T>(address);
}

template <class Visit>
void for_each_node(const boot_parameters& record, Visit visit) {
    for (const boot_data_node* node = first_node(record); node; node = node_after(node)) {
        map_physical(address_of(node), sizeof *node);
        map_physical(address_of(node), node->total_bytes());
        visit(*node);
    }
}

// The record's own entries, then those of an overflow node.
template <class Visit>
void for_each_memory_range(const boot_parameters& record, Visit visit) {
    for (unsigned i = 0; i < memory_map_length(record); ++i)
        visit(record.memory_map[i]);
    for_each_node(record, [&](const boot_data_node& node) {
        if (node.node_type == node_type_map_overflow)
            for (u64 i = 0; i < node.node_payload_bytes / sizeof(memory_map_entry); ++i)
                visit((&node.payload<memory_map_entry>())[i]);
    });
}

} // namespace demo
