// Calling the PC BIOS, and touching the PC's ports. The ports need a filled `port_access_table`.
#pragma once

#include "setup/hardware_real_mode.hpp"

namespace korva::setup {

// Interrupt numbers. The names of their functions, here and in other files, are values for AX.
constexpr u8 video_services = 0x10;
constexpr u8 disk_services = 0x13;
constexpr u8 system_services = 0x15;
constexpr u8 keyboard_services = 0x16;
constexpr u8 clock_services = 0x1a;

constexpr u16 video_teletype = 0x0e00; // AL = the character
constexpr u16 teletype_page_and_colour = 0x0007;

// All zero but for the segments, and for the carry flag: a BIOS that ignores the call then seems to have refused it.
void reset_bios_registers(bios_register_block* block);

// Takes the registers from the block and leaves the reply in it.
void call_bios(u8 interrupt, bios_register_block* block);
// For the calls that take no pointer.
bios_register_block call_bios(u8 interrupt, u16 ax, u16 bx = 0, u16 cx = 0, u32 edx = 0);

u8 read_port(u16 port);
void write_port(u16 port, u8 value);
// About a microsecond, for devices that cannot take one access right after another.
void io_pause();

} // namespace korva::setup
