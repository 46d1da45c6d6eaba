// Chooses between four and five paging levels and switches to the choice. `switch_paging_levels` runs before the image
// is copied: there is no console, and the zero-initialised data is not cleared. The EFI stub shares the trampoline.
#pragma once

#include "runtime/boot_parameters.hpp"

namespace korva {

extern u32 five_level_paging;
extern u32 top_level_shift;
// 1 with four levels, where that level is folded into the top one.
extern u32 entries_per_level4_table;
// The low memory that the last switch borrowed.
extern u64 level_switch_trampoline_base;

struct trampoline_image {
    u8 code[0x66];
    u16 jump_operand_offset; // of the u32 in `code` that needs the copy's address added
    u8 zero[0x38];
};
static_assert(sizeof(trampoline_image) == 0xa0);

extern "C" const trampoline_image level_switch_trampoline;

bool processor_has_five_levels();

// Copies the trampoline to `code`, below 4 GiB, ready for hw::call_level_switch.
void install_trampoline(u64 code);

// Makes a page the level-5 table over the four levels in use, so that every mapping stays where it was.
void put_level_on_top(u64* level5);

// Of the five levels in use, the table that maps the lowest 256 TiB.
u64* level4_table_below_top();

// When a switch is needed, `table_page` receives the new top-level table and becomes CR3.
extern "C" void switch_paging_levels(boot_parameters* record, u64 table_page);

} // namespace korva
