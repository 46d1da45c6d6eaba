/*
 * Turns operations on the machine into packets of the GDB remote protocol and reads the answers
 * from the same channel. An answer does not say which request it belongs to, so packets must be
 * read in the order they were asked for: after `start`, `wait_for_stop` has to take the stop
 * packet before anything else is exchanged. Requests that must succeed go through `order`, queries
 * through `exchange`.
 */
#include "tests/support/emulation/gdb_stub.hpp"

#include "tests/support/emulation/hex_digits.hpp"

#include <numeric>

namespace korva::test {
namespace {

// The start of the answer to "g". Seventeen registers of 8 bytes and eflags with 4 make 140 bytes,
// where `cs` follows at once; sizeof(general_registers) would count 4 bytes of padding as well.
struct [[gnu::packed]] register_packet {
    u8 general[offsetof(general_registers, eflags) + sizeof(u32)];
    u32 cs, ss, other_selectors[4];
    u64 segment_bases[3];
    u64 cr0, cr2, cr3, cr4, cr8, efer;
};

std::string number_digits(u64 value) {
    return hex(value).substr(2);
}

} // namespace

void gdb_stub::send(const std::string& packet) {
    // The sum of the characters modulo 256, without "$" and "#": "c" is sent as "$c#63".
    const u8 checksum = u8(std::accumulate(packet.begin(), packet.end(), 0));
    connection.send("$" + packet + "#" + to_hex_digits(bytes_of(checksum)));
}

std::string gdb_stub::exchange(const std::string& packet) {
    send(packet);
    return next_packet();
}

void gdb_stub::order(const std::string& packet) {
    if (exchange(packet) != "OK")
        throw std::runtime_error("the gdb stub refused " + packet);
}

// QEMU takes the next packet for an acknowledgement, so none is sent.
std::string gdb_stub::next_packet() {
    // Skips what comes before the packet, such as the stub's "+". The two checksum digits are read
    // so that the next call starts behind them.
    connection.receive_through("$");
    std::string answer = connection.receive_through("#");
    connection.receive(2);
    answer.pop_back();
    return answer;
}

void gdb_stub::run_to(u64 address) {
    add_breakpoint(address);
    resume();
    remove_breakpoint(address);
}

void gdb_stub::detach() {
    exchange("D");
}

void gdb_stub::change_point(const std::string& kind, u64 address, u64 length) {
    // "Z" sets and "z" removes; the digit after it is 1 for a hardware breakpoint and 4 for an
    // access watchpoint. Watching 0x1000 to 0x1008 sends "Z4,1000,8".
    order(kind + "," + number_digits(address) + "," + number_digits(length));
}

void gdb_stub::add_breakpoint(u64 address) {
    change_point("Z1", address, 1);
}

void gdb_stub::remove_breakpoint(u64 address) {
    change_point("z1", address, 1);
}

void gdb_stub::add_watchpoint(u64 start, u64 end) {
    change_point("Z4", start, end - start);
}

void gdb_stub::remove_watchpoint(u64 start, u64 end) {
    change_point("z4", start, end - start);
}

void gdb_stub::start() {
    send("c");
}

stop_reason gdb_stub::wait_for_stop() {
    const std::string answer = next_packet();
    if (!answer.starts_with("T05"))
        throw std::runtime_error("the machine was reset or switched off");
    // A finished step counts as `breakpoint` too, since only a watchpoint is named in the packet.
    return answer.find("watch:") == std::string::npos ? stop_reason::breakpoint : stop_reason::watchpoint;
}

stop_reason gdb_stub::resume() {
    start();
    return wait_for_stop();
}

stop_reason gdb_stub::step() {
    send("s");
    return wait_for_stop();
}

processor_state gdb_stub::read_registers() {
    const bytes content = from_hex_digits(exchange("g").substr(0, 2 * sizeof(register_packet)));
    if (content.size() != sizeof(register_packet))
        throw std::runtime_error("the gdb stub's register packet is too short");
    const auto packet = load_unaligned<register_packet>(content.data());
    return {load_unaligned<general_registers>(content.data()),
            packet.cs,
            packet.ss,
            packet.cr0,
            packet.cr3,
            packet.cr4,
            packet.efer};
}

// The registers that a short packet leaves out stay as they are.
void gdb_stub::write_registers(const general_registers& registers) {
    // The padding after eflags must stay out, or the stub would take it for cs.
    order("G" + to_hex_digits(bytes_of(registers).first(sizeof register_packet::general)));
}

// QEMU writes a single register only for a debugger that has asked for their description.
void gdb_stub::write_register(gdb_register number, u64 value) {
    exchange("qXfer:features:read:target.xml:0,400");
    // The number is written highest digit first, the value in memory order: 0x20 for cr4 becomes
    // "P1e=2000000000000000".
    order("P" + number_digits(u64(number)) + "=" + to_hex_digits(bytes_of(value)));
}

void gdb_stub::write_memory(u64 address, std::span<const u8> content) {
    order("M" + number_digits(address) + "," + number_digits(content.size()) + ":" + to_hex_digits(content));
}

std::string gdb_stub::monitor(const std::string& command) {
    send("qRcmd," + to_hex_digits(bytes(command.begin(), command.end())));
    bytes answer;
    // Output comes in packets of "O" and hexadecimal digits, until a plain "OK" ends it.
    for (std::string packet = next_packet(); packet != "OK"; packet = next_packet())
        answer = std::move(answer) + from_hex_digits(packet.substr(1));
    return {answer.begin(), answer.end()};
}

} // namespace korva::test
