// The VGA's indexed registers, under the names of IBM's technical reference.
#pragma once

#include "runtime/types.hpp"

namespace korva::setup {

constexpr u16 attribute_index_port = 0x3c0;
constexpr u16 misc_output_write_port = 0x3c2;
constexpr u16 misc_output_read_port = 0x3cc;
constexpr u16 graphics_index_port = 0x3ce;

constexpr u8 attribute_mode_control = 0x10;
constexpr u8 graphics_miscellaneous = 0x06;

constexpr u8 crtc_vertical_total = 0x06;
constexpr u8 crtc_overflow = 0x07; // bits 8 and 9 of the vertical counts
constexpr u8 crtc_cursor_location_low = 0x0f;
constexpr u8 crtc_vertical_retrace_start = 0x10;
constexpr u8 crtc_vertical_retrace_end = 0x11;
constexpr u8 crtc_vertical_display_end = 0x12;
constexpr u8 crtc_vertical_blanking_start = 0x15;
constexpr u8 crtc_vertical_blanking_end = 0x16;

constexpr u8 overflow_display_end_8 = bit(1);
constexpr u8 overflow_display_end_9 = bit(6);
constexpr u8 crtc_write_protect = bit(7); // in crtc_vertical_retrace_end; guards registers 0 to 7

// The CRT controller answers at one port in colour modes and at another in monochrome ones.
u16 crtc_index_port();

u8 read_vga_register(u16 index_port, u8 index);
void write_vga_register(u16 index_port, u8 index, u8 value);

} // namespace korva::setup
