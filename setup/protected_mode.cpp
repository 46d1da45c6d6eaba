#include "setup/protected_mode.hpp"

#include "setup/a20_gate.hpp"
#include "setup/bios.hpp"
#include "setup/console.hpp"
#include "setup/layout.hpp"
#include "setup/main.hpp"
#include "setup/memory.hpp"

namespace korva::setup {
namespace {

// 104 bytes at 0x1000, which nothing reads or writes: the task register only has to name something.
constexpr u64 descriptor_task_state = 0x0000890010000067;

// Not constant, since LTR marks the task state busy.
alignas(8) u64 setup_descriptor_table[] = {0, 0, descriptor_code_32 | descriptor_accessed,
                                           descriptor_data | descriptor_accessed, descriptor_task_state};
static_assert(sizeof setup_descriptor_table == setup_selector_task_state + sizeof(u64));

constexpr table_descriptor_32 no_interrupt_table{};
table_descriptor_32 descriptor_table_place;

void write_port_and_pause(u16 port, u8 value) {
    write_port(port, value);
    io_pause();
}

// A loader with a hook sees to this in its own way.
void stop_interrupts(u32 realmode_exit_hook) {
    constexpr u16 cmos_index_port = 0x70;
    constexpr u8 nmi_masked = bit(7);
    if (realmode_exit_hook != 0) {
        hw::call_far_routine(realmode_exit_hook);
    } else {
        hw::disable_interrupts();
        write_port_and_pause(cmos_index_port, nmi_masked);
    }
}

void require_a20() {
    if (a20_enable() == 0)
        return;
    console_put_string("A20 gate not responding, unable to boot...\n");
    hw::halt_forever();
}

void reset_coprocessor() {
    constexpr u16 clear_busy_port = 0xf0;
    constexpr u16 reset_port = 0xf1;
    write_port_and_pause(clear_busy_port, 0);
    write_port_and_pause(reset_port, 0);
}

void mask_interrupt_controllers() {
    constexpr u16 primary_mask_port = 0x21;
    constexpr u16 secondary_mask_port = 0xa1;
    constexpr u8 all_lines = 0xff;
    constexpr u8 cascade_line = bit(2);
    write_port_and_pause(secondary_mask_port, all_lines);
    write_port_and_pause(primary_mask_port, all_lines & ~cascade_line);
}

void load_tables() {
    hw::load_interrupt_table_32(no_interrupt_table);
    descriptor_table_place = {sizeof setup_descriptor_table - 1, linear_address(setup_descriptor_table)};
    hw::load_descriptor_table_32(descriptor_table_place);
}

} // namespace

void enter_protected_mode() {
    const boot_protocol_header& header = setup_record.header_copy;
    stop_interrupts(header.realmode_exit_hook);
    require_a20();
    reset_coprocessor();
    mask_interrupt_controllers();
    load_tables();
    hw::pm32_trampoline(header.protected_mode_entry_address, linear_address(&setup_record));
}

} // namespace korva::setup
