#include "setup/bios.hpp"

#include "runtime/port_access.hpp"

namespace korva::setup {

void reset_bios_registers(bios_register_block* block) {
    *block = {};
    block->eflags = flags_carry;
    block->ds = block->es = hw::read_ds();
    block->fs = hw::read_fs();
    block->gs = hw::read_gs();
}

void call_bios(u8 interrupt, bios_register_block* block) {
    hw::bios_interrupt_call(interrupt, block, block);
}

bios_register_block call_bios(u8 interrupt, u16 ax, u16 bx, u16 cx, u32 edx) {
    bios_register_block block;
    reset_bios_registers(&block);
    block.ax = ax;
    block.bx = bx;
    block.cx = cx;
    block.edx = edx;
    call_bios(interrupt, &block);
    return block;
}

u8 read_port(u16 port) {
    return port_access_table.read_byte(port);
}

void write_port(u16 port, u8 value) {
    port_access_table.write_byte(value, port);
}

void io_pause() {
    constexpr u16 post_code_port = 0x80;
    write_port(post_code_port, 0);
}

} // namespace korva::setup
