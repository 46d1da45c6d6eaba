// The boot identity map of the protected-mode road: page tables that the image owns and that grow on demand. Nothing
// here may be used before `ident_map_setup`.
#pragma once

#include "loader/page_tables.hpp"
#include "runtime/boot_parameters.hpp"

namespace korva {

struct page_pool {
    u64 pool_base;
    u64 pool_size;
    u64 pool_used;
};

extern mapping_parameters ident_map_params;
extern u64 top_level_table;

// Maps the image, the record, the command line and the boot data, and switches to the map.
extern "C" void ident_map_setup(boot_parameters* record);

// Maps [start, end), rounded out to 2 MiB, or halts.
void ident_map_ensure(u64 start, u64 end);

// The next page of a `page_pool`, or 0.
u64 pool_page_take(void* pool);

} // namespace korva
