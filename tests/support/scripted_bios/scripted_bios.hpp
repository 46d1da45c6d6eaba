// The PC behind setup/hardware_real_mode.hpp in host tests: the setup segment in the fake machine's first MiB, and a
// BIOS that has only the services that a test gives it. Like a processor, it refuses to go past the end of a segment.
#pragma once

#include "setup/hardware_real_mode.hpp"
#include "tests/support/fake_machine/machine_fixture.hpp"

namespace korva::test {

// Not on a sector boundary, so that an offset's alignment is not its address's.
constexpr u16 setup_segment = 0x1234;
constexpr u32 fake_heap_start = 0x5880;

struct bios_call {
    u8 interrupt;
    bios_register_block registers;
};

struct protected_mode_jump {
    u32 entry_address, record_address;
};

using bios_service = std::function<void(bios_register_block& registers)>;

struct scripted_pc {
    // By interrupt and AX, or else AH with AL zero. A call that finds neither returns with nothing changed.
    std::map<std::pair<u8, u16>, bios_service> services;
    // Teletype output goes here instead of into `calls`.
    std::string printed;
    std::vector<bios_call> calls;

    bool has_cpuid = true;
    bool a20_on = true;
    u32 stack_pointer = 0xff80;
    u16 fs = 0;
    std::vector<u32> far_calls;
    std::optional<table_descriptor_32> interrupt_table, descriptor_table;
    // Set by the trampoline, which then ends like a halt.
    std::optional<protected_mode_jump> jump;
};

extern scripted_pc pc;

// A fresh machine on which the setup program has installed its port table and has an empty heap.
void reset_pc();

class setup_test : public ::testing::Test {
protected:
    setup_test() { reset_pc(); }
};

// The service finds the carry flag clear.
void serve(u8 interrupt, u16 function, bios_service service);
// AX of each call of that interrupt.
std::vector<u16> functions_called(u8 interrupt);

// What a real-mode address names, be that the first MiB or a variable whose offset the program has taken.
u8* real_memory(u32 linear_address);

template <class T>
T& real_memory(u16 segment, u16 offset) {
    return *reinterpret_cast<T*>(real_memory(segment * 16 + offset));
}

// Names it in the program's record.
void give_command_line(std::string_view text, u32 address = 0x30007);

// Leaves 0 and 1 and the extended features of a processor with just what the image needs.
void install_processor(std::string_view vendor, u32 signature);

} // namespace korva::test
