/*
 * Turns a mode number into a call of one driver's `set`, and keeps the lists that the drivers'
 * probes fill. A probe starts its list at the heap's next free place and appends to it, so nothing
 * else may take from the heap until it ends. Positions in the lists can be found only once
 * `probe_drivers` has run.
 */
#include "setup/video/drivers.hpp"

#include "runtime/boot_protocol.hpp"
#include "setup/heap.hpp"
#include "setup/memory.hpp"
#include "setup/video/screen.hpp"
#include "setup/video/vga_registers.hpp"

namespace korva::setup {
namespace {

// Indexed by the `unsafe` flag. It is set before the probes run, so a repeated request starts no
// second list.
bool drivers_probed[2];

int set_through_driver(u16 number) {
    u32 position = 0;
    for (const video_mode_driver* driver : video_drivers) {
        for (const video_mode_entry& entry : *driver) {
            const bool visible = entry.columns != 0 || entry.rows != 0;
            // The first match in driver order wins. By geometry, 80x25 is 25 * 256 + 80 = 0x1950.
            if ((visible && number == position) || number == entry.number || number == entry.geometry_code())
                return driver->set(&entry);
            position += visible;
        }
    }
    const video_mode_entry unlisted{number, 0, 0, 0};
    // The zero sizes of `unlisted` leave the forced sizes at 0 after a VESA text mode, so the
    // BIOS's own figures are used.
    for (const video_mode_driver* driver : video_drivers)
        if (number >= driver->first_extended_mode && number - driver->first_extended_mode < driver->extended_mode_count)
            return driver->set(&unlisted);
    return -1;
}

void recalculate_vertical_end() {
    const u32 rows = forced_rows != 0 ? forced_rows : bios_rows();
    const u32 last_line = rows * static_cast<u8>(bios_character_height()) - 1;
    const u16 crtc = crtc_index_port();

    // The protect bit also covers the overflow register, so it has to be cleared first.
    const u8 retrace_end = read_vga_register(crtc, crtc_vertical_retrace_end);
    write_vga_register(crtc, crtc_vertical_retrace_end, retrace_end & ~crtc_write_protect);
    write_vga_register(crtc, crtc_vertical_display_end, static_cast<u8>(last_line));

    // Bits 8 and 9 of the last line live here: 25 rows of 16 lines end at 399, or 0x18f, so 0x8f
    // goes above and bit 8 here.
    u8 overflow = read_vga_register(crtc, crtc_overflow) & ~(overflow_display_end_8 | overflow_display_end_9);
    overflow |= last_line & bit(8) ? overflow_display_end_8 : 0;
    overflow |= last_line & bit(9) ? overflow_display_end_9 : 0;
    write_vga_register(crtc, crtc_overflow, overflow);
}

} // namespace

void probe_drivers(bool unsafe) {
    if (drivers_probed[unsafe])
        return;
    drivers_probed[unsafe] = true;
    for (video_mode_driver* driver : video_drivers)
        if (driver->unsafe == unsafe)
            driver->count = driver->probe ? driver->probe() : 0;
}

bool mode_listed(u16 number) {
    for (const video_mode_driver* driver : video_drivers)
        for (const video_mode_entry& entry : *driver)
            if (entry.number == number)
                return true;
    return false;
}

int set_video_mode(u16 mode) {
    if (mode == video_mode_current)
        return 0;
    if (mode == video_mode_normal)
        mode = video_mode_80x25;
    if (mode == video_mode_extended)
        mode = video_mode_small_font;

    if (const int result = set_through_driver(mode & ~video_mode_recalculate); result != 0)
        return result;
    if (mode & video_mode_recalculate)
        recalculate_vertical_end();
    return 0;
}

// Takes no bytes, only learns where the first `add_mode` will put its entry.
const video_mode_entry* start_mode_list() {
    return in_setup_segment<video_mode_entry>(take_from_heap(0));
}

bool room_for_another_mode() {
    return heap_room() >= sizeof(video_mode_entry);
}

// Does not check for space; callers ask `room_for_another_mode` first.
void add_mode(const video_mode_entry& entry) {
    *in_setup_segment<video_mode_entry>(take_from_heap(sizeof entry)) = entry;
}

} // namespace korva::setup
