#include "setup/a20_gate.hpp"

#include "setup/a20_probe.hpp"
#include "setup/bios.hpp"

namespace korva::setup {
namespace {

constexpr u16 controller_data = 0x60;
constexpr u16 controller_status = 0x64;
constexpr u16 controller_command = 0x64;
constexpr u8 output_buffer_full = bit(0);
constexpr u8 input_buffer_full = bit(1);
constexpr u8 empty_bus = 0xff;

constexpr u32 poll_limit = 100'000;
constexpr u32 empty_bus_limit = 32;
constexpr u32 pass_limit = 255;
// A gate may take its time to open, so the probe after working one is long.
constexpr u32 short_probe = 32;
constexpr u32 long_probe = 0x200000;

void open_through_bios() {
    constexpr u16 enable_a20_gate = 0x2401;
    call_bios(system_services, enable_a20_gate);
}

void send_to_controller(u16 port, u8 value) {
    write_port(port, value);
    drain_keyboard_controller();
}

void open_through_keyboard_controller() {
    constexpr u8 write_output_port = 0xd1;
    constexpr u8 a20_on_without_reset = 0xdf;
    constexpr u8 null_command = 0xff; // ends the A20 sequence of the UHCI Design Guide, 5.2
    drain_keyboard_controller();
    send_to_controller(controller_command, write_output_port);
    send_to_controller(controller_data, a20_on_without_reset);
    send_to_controller(controller_command, null_command);
}

void open_fast_gate() {
    constexpr u16 system_control_port = 0x92;
    constexpr u8 fast_reset = bit(0);
    constexpr u8 fast_a20 = bit(1);
    write_port(system_control_port, (read_port(system_control_port) & ~fast_reset) | fast_a20);
}

// The ways in the order of the harm that they can do.
bool try_each_way() {
    if (a20_probe(short_probe) != 0)
        return true;
    open_through_bios();
    if (a20_probe(short_probe) != 0)
        return true;

    // The BIOS may have asked the controller, which has only now got round to it.
    const bool controller_answers = drain_keyboard_controller() == 0;
    if (a20_probe(short_probe) != 0)
        return true;
    if (controller_answers) {
        open_through_keyboard_controller();
        if (a20_probe(long_probe) != 0)
            return true;
    }
    open_fast_gate();
    return a20_probe(long_probe) != 0;
}

} // namespace

int drain_keyboard_controller() {
    u32 empty_bus_reads = 0;
    for (u32 poll = 0; poll < poll_limit; ++poll) {
        io_pause();
        const u8 status = read_port(controller_status);
        if (status == empty_bus && ++empty_bus_reads == empty_bus_limit)
            return -1;
        if (status & output_buffer_full) {
            io_pause();
            read_port(controller_data);
        } else if (!(status & input_buffer_full)) {
            return 0;
        }
    }
    return -1;
}

int a20_enable() {
    for (u32 pass = 0; pass < pass_limit; ++pass)
        if (try_each_way())
            return 0;
    return -1;
}

} // namespace korva::setup
