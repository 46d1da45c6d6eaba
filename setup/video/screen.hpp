// The text screen as the BIOS and the mode drivers describe it, and the copy of its text that outlives a mode change.
#pragma once

#include "runtime/types.hpp"

namespace korva::setup {

enum class video_adapter : u8 { cga, ega, vga }; // the first stands for MDA and Hercules too

// Set by the mode drivers.
extern video_adapter adapter_kind;
extern bool graphics_mode_set;
extern bool screen_cleared;
// What a driver knows better than the BIOS; 0 where it does not.
extern u16 forced_columns;
extern u16 forced_rows;

// From the BIOS data area. Only an EGA or VGA BIOS keeps the last two.
u16 bios_columns();
u16 bios_rows();
u16 bios_character_height();

u8 current_bios_mode();
// Clears the screen too. The BIOS does not say whether it knew the mode.
void request_bios_mode(u8 mode);

// Into the record's `display_info`.
void store_cursor_position();
void store_screen_state();

// Both go by the geometry last stored. Without room in the heap nothing is kept, and then nothing is restored.
void keep_screen();
void restore_screen();

} // namespace korva::setup
