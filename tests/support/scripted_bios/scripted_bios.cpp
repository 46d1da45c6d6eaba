/*
 * Plays the processor and the BIOS for setup code that runs as a host program. The global `pc`
 * holds both the script of a test and the record of what the code did. A BIOS call is looked up
 * among the services of the test, which work on a copy of the registers. Addresses lead either
 * into the fake machine's memory or, through windows, to the program's own variables. reset_pc()
 * has to run before each test, since all of this state is global.
 */
#include "tests/support/scripted_bios/scripted_bios.hpp"

#include "runtime/port_access.hpp"
#include "setup/heap.hpp"
#include "setup/main.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace korva::setup {

const u32 setup_heap_start = test::fake_heap_start;
u32 setup_heap_end;
u32 setup_heap_cursor;

} // namespace korva::setup

namespace korva::test {

scripted_pc pc;

namespace {

constexpr u32 segment_start = setup_segment * 16;
constexpr u32 segment_size = 64 * kib;

// The program's variables and stack are the host's, so each whose offset is taken gets a window where the code would
// lie. The sanitiser then sees a BIOS that writes past one.
constexpr u32 first_window = 0x1000;
constexpr u32 window_size = 0x100;
// Entry i answers for the offsets from 0x1000 + i * 0x100, so entries must keep their places until
// the next reset.
std::vector<const void*> windows;

u8 high_memory[segment_size];

u8* through_fs(u16 offset, u16 count) {
    // The sum is computed as an int and does not wrap at 16 bits. Offset 0xfff0 with 0x10 bytes
    // just fits, with 0x11 it throws.
    if (offset + count > segment_size)
        throw std::out_of_range("an access runs past the end of its segment");
    return real_memory(pc.fs * 16 + offset);
}

void print(const bios_register_block& registers) {
    EXPECT_EQ(registers.ebx, 7U);
    EXPECT_EQ(registers.ecx, 1U);
    pc.printed += char(registers.al);
}

} // namespace

void reset_pc() {
    reset_machine();
    pc = {};
    // The variables of an earlier test are gone, so their addresses must not be found again.
    windows.clear();
    std::ranges::fill(high_memory, 0);
    machine.interrupts_on = true;
    setup::setup_heap_end = setup::setup_heap_cursor = fake_heap_start;
    install_default_port_access();
}

void serve(u8 interrupt, u16 function, bios_service service) {
    pc.services[{interrupt, function}] = std::move(service);
}

std::vector<u16> functions_called(u8 interrupt) {
    std::vector<u16> functions;
    for (const bios_call& call : pc.calls)
        if (call.interrupt == interrupt)
            functions.push_back(call.registers.ax);
    return functions;
}

u8* real_memory(u32 linear_address) {
    // An address below the windows wraps round to a huge number and fails the comparison. With two
    // windows in use, 0x13445 gives place 0x105, which is byte 5 of the second variable.
    if (const u32 place = linear_address - segment_start - first_window; place < windows.size() * window_size)
        return static_cast<u8*>(const_cast<void*>(windows[place / window_size])) + place % window_size;
    // The highest real-mode address is 0xffff0 + 0xffff = 0x10ffef, so 64 KiB are enough here.
    // With A20 off, 0x100500 wraps to 0x500 instead.
    if (linear_address >= mib && pc.a20_on)
        return high_memory + (linear_address - mib);
    return hw::low_memory(linear_address % mib);
}

void give_command_line(std::string_view text, u32 address) {
    std::ranges::copy(std::string(text) + '\0', real_memory(address));
    setup::setup_record.header_copy.command_line_address_low = address;
}

void install_processor(std::string_view vendor, u32 signature) {
    // CPUID spreads the vendor over EBX, EDX and ECX in this order, while the leaves list EAX,
    // EBX, ECX, EDX. So ABCDEFGHIJKL becomes ABCD, IJKL, EFGH.
    const auto word = [vendor](int index) { return load_unaligned<u32>(&vendor.at(4 * index)); };
    machine.cpuid_leaves = {{0, {1, word(0), word(2), word(1)}},
                            {1, {signature, 0, 0, 0x07008161}},
                            {0x80000000, {0x80000001, 0, 0, 0}},
                            {0x80000001, {0, 0, 0, 0x20000000}}};
}

} // namespace korva::test

namespace korva::hw {

using test::pc;

u16 read_ds() {
    return test::setup_segment;
}

u16 read_fs() {
    return pc.fs;
}

u16 read_gs() {
    return 0;
}

void write_fs(u16 segment) {
    pc.fs = segment;
}

u32 read_stack_pointer() {
    return pc.stack_pointer;
}

u16 segment_offset(const void* object) {
    auto window = std::ranges::find(test::windows, object);
    // The same object gets the same offset each time. A third distinct one gets 0x1200.
    if (window == test::windows.end())
        window = test::windows.insert(window, object);
    return u16(test::first_window + (window - test::windows.begin()) * test::window_size);
}

u8* segment_memory(u16 offset) {
    return low_memory(test::segment_start + offset);
}

bool cpuid_exists() {
    return pc.has_cpuid;
}

void load_interrupt_table_32(const table_descriptor_32& descriptor) {
    pc.interrupt_table = descriptor;
}

void load_descriptor_table_32(const table_descriptor_32& descriptor) {
    pc.descriptor_table = descriptor;
}

void bios_interrupt_call(u8 interrupt, const bios_register_block* input, bios_register_block* output) {
    // Once the program has loaded its own interrupt table, the BIOS can no longer be called.
    if (pc.interrupt_table)
        throw std::logic_error("a BIOS call without the BIOS's interrupt table");
    bios_register_block registers = *input;
    if (interrupt == 0x10 && registers.ah == 0x0e)
        test::print(registers);
    else
        pc.calls.push_back({interrupt, registers});

    // A service for the exact AX wins over one for AH alone. AX 0x0241 falls back to a service
    // under 0x0200.
    auto service = pc.services.find({interrupt, registers.ax});
    if (service == pc.services.end())
        service = pc.services.find({interrupt, registers.ax & 0xff00});
    if (service != pc.services.end()) {
        // A service sets carry only to report failure. Without a service the caller's own flags
        // come back.
        registers.eflags &= ~flags_carry;
        service->second(registers);
    }
    if (output)
        *output = registers;
}

void copy_from_fs(void* destination, u16 source, u16 count) {
    std::memcpy(destination, test::through_fs(source, count), count);
}

void copy_to_fs(u16 destination, const void* source, u16 count) {
    std::memcpy(test::through_fs(destination, count), source, count);
}

void call_far_routine(u32 address) {
    pc.far_calls.push_back(address);
}

void pm32_trampoline(u32 entry_address, u32 record_address) {
    // The jump has to be stored first, as halt_forever() does not come back here.
    pc.jump = {entry_address, record_address};
    halt_forever();
}

} // namespace korva::hw
