// The places in the running image that image.ld and head.S lay out.
#pragma once

#include "runtime/payload_format.hpp"
#include "runtime/types.hpp"

namespace korva {

constexpr u64 long_mode_entry_offset = 0x200;
constexpr u64 compressed_payload_offset = 0x2cc;
constexpr u64 head_stack_size = 16 * kib;
constexpr u64 head_table_pool_size = 128 * kib;
// The start of the pool holds the 32-bit entry's map of the first 4 GiB: a level-4 table, a level-3 table and four
// directories.
constexpr u64 entry_tables_size = 6 * page_size;

// Selectors of `head_gdt`.
constexpr u16 selector_code_32 = 0x08;
constexpr u16 selector_code_64 = 0x10;
constexpr u16 selector_data = 0x18;
constexpr u16 selector_task_state = 0x20;

extern "C" {
extern u8 _head[];
extern const u8 compressed_payload[];
extern const payload_description payload;
extern u8 data_start[];      // page-aligned; nothing before it is written
extern u8 zero_data_start[]; // the entries clear from here up to the pool
extern u8 head_table_pool[];
extern u8 image_end[];
}

} // namespace korva
