/*
 * Reaches the VGA's indexed registers, each through an index port with its data port just above.
 */
#include "setup/video/vga_registers.hpp"

#include "runtime/port_access.hpp"
#include "setup/bios.hpp"

namespace korva::setup {

u16 crtc_index_port() {
    constexpr u8 colour_addresses = bit(0);
    return read_port(misc_output_read_port) & colour_addresses ? 0x3d4 : 0x3b4;
}

u8 read_vga_register(u16 index_port, u8 index) {
    write_port(index_port, index);
    return read_port(index_port + 1);
}

void write_vga_register(u16 index_port, u8 index, u8 value) {
    // One word writes both ports: the low byte selects, the high byte is the value.
    port_access_table.write_word(static_cast<u16>(value << 8 | index), index_port);
}

} // namespace korva::setup
