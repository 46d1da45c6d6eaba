#include "setup/heap.hpp"

#include "setup/hardware_real_mode.hpp"
#include "setup/image_headers.hpp"
#include "setup/layout.hpp"

namespace korva::setup {

void open_heap(u16 end_offset) {
    // Like the header's other offsets, this one counts from the end of the boot sector.
    const u32 offered_end = end_offset + sector_size;
    const u32 stack_bottom = hw::read_stack_pointer() - setup_stack_size;
    const u32 end = offered_end < stack_bottom ? offered_end : stack_bottom;
    setup_heap_end = end > setup_heap_start ? end : setup_heap_start;
}

u32 heap_room() {
    return setup_heap_end - setup_heap_cursor;
}

u32 take_from_heap(u32 size) {
    const u32 block = low_half(align_up(setup_heap_cursor, 2));
    setup_heap_cursor = block + size;
    return block;
}

} // namespace korva::setup
