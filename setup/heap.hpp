// The setup program's heap: the part of its segment between the data and the stack. It is empty unless the loader
// said where it may end, and nothing is ever given back.
#pragma once

#include "runtime/types.hpp"

namespace korva::setup {

// Offsets in the setup segment. Only the linker knows the start, so entry.S defines them, all three with that value.
extern "C" {
extern const u32 setup_heap_start;
extern u32 setup_heap_end;
extern u32 setup_heap_cursor;
}

// Takes the header's `setup_heap_end_offset`.
void open_heap(u16 end_offset);

u32 heap_room();
// The even offset of a new block. The caller has checked the room.
u32 take_from_heap(u32 size);

} // namespace korva::setup
