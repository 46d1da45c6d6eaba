#include "setup/main.hpp"

#include "runtime/cpu_features.hpp"
#include "runtime/port_access.hpp"
#include "setup/bios.hpp"
#include "setup/command_line.hpp"
#include "setup/console.hpp"
#include "setup/cpu_gate.hpp"
#include "setup/disk_probe.hpp"
#include "setup/heap.hpp"
#include "setup/memory.hpp"
#include "setup/memory_probe.hpp"
#include "setup/protected_mode.hpp"
#include "setup/video/video_setup.hpp"

namespace korva::setup {

boot_parameters setup_record;

namespace {

void set_up_console() {
    early_serial_options();
    if (setup_option_flag("debug") != 0)
        console_put_string("early console in setup code\n");
}

void set_up_heap(const boot_protocol_header& header) {
    if (header.load_options & heap_end_valid_bit)
        open_heap(header.setup_heap_end_offset);
    else
        console_put_string("WARNING: Ancient bootloader, some functionality may be limited!\n");
}

void require_fit_processor() {
    if (cpu_gate() == 0)
        return;
    console_put_string("Unable to boot - please use a kernel appropriate for your CPU.\n");
    hw::halt_forever();
}

// AMD's BIOS and Kernel Developer's Guide asks for this, so that the firmware can tune the processor for the mode.
void announce_long_mode() {
    constexpr u16 declare_target_mode = 0xec00;
    constexpr u16 long_mode_only = 2;
    call_bios(system_services, declare_target_mode, long_mode_only);
}

void set_up_keyboard() {
    constexpr u16 read_shift_state = 0x0200;
    constexpr u16 set_typematic_rate = 0x0305; // BX = 0 is the fastest
    setup_record.keyboard_shift_state = call_bios(keyboard_services, read_shift_state).al;
    call_bios(keyboard_services, set_typematic_rate);
}

void query_speed_step() {
    constexpr u16 speed_step_query = 0xe980;
    constexpr u32 speed_step_signature = 0x47534943;
    if (cpu_record.cpu_level <= 5)
        return;
    const bios_register_block reply = call_bios(system_services, speed_step_query, 0, 0, speed_step_signature);
    setup_record.speed_step_info[0] = reply.eax;
    setup_record.speed_step_info[1] = reply.ebx;
    setup_record.speed_step_info[2] = reply.ecx;
    setup_record.speed_step_info[3] = reply.edx;
}

} // namespace

void setup_main() {
    install_default_port_access();
    setup_record.header_copy = *in_setup_segment<boot_protocol_header>(boot_protocol_header_offset);
    adopt_legacy_command_line();
    set_up_console();
    set_up_heap(setup_record.header_copy);
    require_fit_processor();
    announce_long_mode();
    memory_probe();
    set_up_keyboard();
    query_speed_step();
    edd_probe();
    video_setup();
    enter_protected_mode();
}

} // namespace korva::setup
