// The three drivers that list and set screen modes, and the numbers by which a loader or the user names a mode.
#pragma once

#include "runtime/types.hpp"

namespace korva::setup {

// Each driver numbers its modes from one of these.
constexpr u16 first_bios_mode = 0x100;
constexpr u16 first_vesa_mode = 0x200;
constexpr u16 first_vga_mode = 0xf00;

constexpr u16 video_mode_80x25 = first_vga_mode;
constexpr u16 video_mode_small_font = first_vga_mode + 1;
constexpr u16 video_mode_current = first_vga_mode + 4; // in no list
// Added to a number: make the picture end with the last row of text.
constexpr u16 video_mode_recalculate = bit(15);

// For a graphics mode the columns and rows are pixels.
struct video_mode_entry {
    u16 number;
    u16 columns;
    u16 rows;
    u16 depth; // bits per pixel; 0 for text

    u32 geometry_code() const { return rows * 256 + columns; }
};
static_assert(sizeof(video_mode_entry) == 8);

struct video_mode_driver {
    const char* name;
    // 0, or -1 when the mode does not take.
    int (*set)(const video_mode_entry* entry);
    // Fills `modes` and returns their number; may be null.
    int (*probe)();
    const video_mode_entry* modes;
    int count;
    // Its probe switches modes blindly, so it runs only when the user asks.
    bool unsafe;
    // Numbers that it tries even though it did not list them.
    u16 first_extended_mode;
    u16 extended_mode_count;

    const video_mode_entry* begin() const { return modes; }
    const video_mode_entry* end() const { return modes + count; }
};

extern video_mode_driver vga_mode_driver;
extern video_mode_driver vesa_mode_driver;
extern video_mode_driver bios_mode_driver;
inline constexpr video_mode_driver* video_drivers[] = {&vga_mode_driver, &vesa_mode_driver, &bios_mode_driver};

// Probes the safe or the unsafe drivers, once.
void probe_drivers(bool unsafe);
bool mode_listed(u16 number);

// Takes a position in the lists, a mode's number or its `geometry_code`. Returns 0 or -1.
[[nodiscard]] int set_video_mode(u16 mode);

// For the probes: a list that grows in the heap, entry by entry.
const video_mode_entry* start_mode_list();
bool room_for_another_mode();
void add_mode(const video_mode_entry& entry);

} // namespace korva::setup
