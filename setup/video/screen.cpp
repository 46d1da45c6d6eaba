/*
 * Reads the text screen's geometry and cursor from the BIOS into the setup record, and carries the
 * text across a mode change. `store_screen_state` must come before `keep_screen`, and again after
 * the new mode is set and before `restore_screen`, because both take the geometry and the video
 * segment that it stored. The forced sizes, where not 0, override the BIOS's.
 */
#include "setup/video/screen.hpp"

#include "setup/bios.hpp"
#include "setup/heap.hpp"
#include "setup/main.hpp"
#include "setup/memory.hpp"

namespace korva::setup {

video_adapter adapter_kind;
bool graphics_mode_set;
bool screen_cleared;
u16 forced_columns;
u16 forced_rows;

namespace {

constexpr u16 video_set_mode = 0x0000; // AL = the mode
constexpr u16 video_set_cursor = 0x0200;
constexpr u16 video_get_cursor = 0x0300;
constexpr u16 video_get_mode = 0x0f00;

// The top bit says only that the mode was set without clearing the screen.
constexpr u8 mode_number_bits = 0x7f;

using cell = u16; // the character, then its attribute
constexpr cell blank_cell = 0x0720;

// Holds the old mode's geometry, since the record is overwritten with the new one before the text
// is put back.
struct {
    u32 columns, rows;
    u32 cursor_column, cursor_row;
    u32 buffer; // its offset; 0 when nothing is kept
} kept_screen;

u16 text_memory_segment;

// `count` must not be 0, or the subtraction wraps.
u32 last_if_beyond(u32 position, u32 count) {
    return position < count ? position : count - 1;
}

} // namespace

u16 bios_columns() {
    return read_far<u16>(0, 0x44a);
}

u16 bios_rows() {
    // The BIOS keeps the number of the last row, so 24 means 25 rows.
    return read_far<u8>(0, 0x484) + 1;
}

u16 bios_character_height() {
    return read_far<u16>(0, 0x485);
}

u8 current_bios_mode() {
    return call_bios(video_services, video_get_mode).al & mode_number_bits;
}

void request_bios_mode(u8 mode) {
    call_bios(video_services, video_set_mode | mode);
}

void store_cursor_position() {
    constexpr u8 cursor_hidden = bit(5);
    constexpr u8 scan_line_bits = 0x1f;
    display_info& display = setup_record.display_info;
    const bios_register_block cursor = call_bios(video_services, video_get_cursor);
    display.cursor_column = cursor.dl;
    display.cursor_row = cursor.dh;
    // CH is the cursor's first scan line and CL its last.
    if ((cursor.ch & cursor_hidden) || (cursor.cl & scan_line_bits) < (cursor.ch & scan_line_bits))
        display.display_flags |= display_flag_no_cursor;
}

void store_screen_state() {
    store_cursor_position();

    display_info& display = setup_record.display_info;
    const bios_register_block mode = call_bios(video_services, video_get_mode);
    display.display_mode = mode.al & mode_number_bits;
    display.display_page = mode.bh;
    text_memory_segment = display.display_mode == display_mode_monochrome ? 0xb000 : 0xb800;

    // The BIOS of such an adapter does not keep the row count, so 25 is assumed.
    const u16 usual_rows = adapter_kind == video_adapter::cga ? 25 : bios_rows();
    display.character_height = bios_character_height();
    display.text_columns = static_cast<u8>(forced_columns != 0 ? forced_columns : bios_columns());
    display.text_rows = static_cast<u8>(forced_rows != 0 ? forced_rows : usual_rows);
}

void keep_screen() {
    constexpr u32 room_for_mode_lists = 512;
    const display_info& display = setup_record.display_info;
    // The buffer starts at 0, so returning early below tells `restore_screen` that nothing was
    // kept.
    kept_screen = {display.text_columns, display.text_rows, display.cursor_column, display.cursor_row, 0};
    const u32 size = kept_screen.columns * kept_screen.rows * sizeof(cell);
    // For 80x25 the text takes 4000 bytes, so 4512 must be free. The drivers' lists grow in the
    // same heap, and the 512 bytes left hold 64 entries.
    if (heap_room() < size + room_for_mode_lists)
        return;
    kept_screen.buffer = take_from_heap(size);
    // The copy reads through FS, so the segment has to be loaded first.
    hw::write_fs(text_memory_segment);
    hw::copy_from_fs(in_setup_segment<cell>(kept_screen.buffer), 0, static_cast<u16>(size));
}

void restore_screen() {
    if (kept_screen.buffer == 0)
        return;
    const display_info& display = setup_record.display_info;
    const cell* kept = in_setup_segment<cell>(kept_screen.buffer);
    u16 offset = 0;
    for (u32 row = 0; row < display.text_rows; ++row) {
        for (u32 column = 0; column < display.text_columns; ++column, offset += sizeof(cell)) {
            // The two layouts differ in width: going from 80 to 132 columns, the start of row 1 is
            // read from cell 80 and written at byte 264. Cells outside the old screen become
            // blanks.
            const bool was_kept = row < kept_screen.rows && column < kept_screen.columns;
            write_far(text_memory_segment, offset, was_kept ? kept[row * kept_screen.columns + column] : blank_cell);
        }
    }

    // A cursor kept at row 49 of a 50-row screen lands on row 24 when the new one has 25.
    const auto column = static_cast<u8>(last_if_beyond(kept_screen.cursor_column, display.text_columns));
    const auto row = static_cast<u8>(last_if_beyond(kept_screen.cursor_row, display.text_rows));
    call_bios(video_services, video_set_cursor, 0, 0, row << 8 | column);
    // The cursor has moved since the record was filled, so it is read back.
    store_cursor_position();
}

} // namespace korva::setup
