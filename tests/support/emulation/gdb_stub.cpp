#include "tests/support/emulation/gdb_stub.hpp"

#include <charconv>
#include <cstdio>
#include <numeric>

namespace korva::test {
namespace {

struct [[gnu::packed]] register_packet {
    u8 general[offsetof(general_registers, eflags) + sizeof(u32)];
    u32 cs, ss, other_selectors[4];
    u64 segment_bases[3];
    u64 cr0, cr2, cr3, cr4, cr8, efer;
};

std::string to_digits(const void* content, usize length) {
    std::string digits;
    for (const u8 byte : std::span(static_cast<const u8*>(content), length))
        digits += {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
    return digits;
}

std::string from_digits(std::string_view digits) {
    std::string content(digits.size() / 2, '\0');
    const char* next = digits.data();
    for (char& byte : content)
        next = std::from_chars(next, next + 2, reinterpret_cast<u8&>(byte), 16).ptr;
    return content;
}

} // namespace

std::string gdb_stub::exchange(const std::string& packet) {
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02x", std::accumulate(packet.begin(), packet.end(), 0) & 0xff);
    connection.send("$" + packet + "#" + checksum);
    return next_packet();
}

// QEMU takes the next packet for an acknowledgement, so none is sent.
std::string gdb_stub::next_packet() {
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
    const std::string packet = kind + "," + hex(address).substr(2) + "," + hex(length).substr(2);
    if (exchange(packet) != "OK")
        throw std::runtime_error("the gdb stub refused " + packet);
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

stop_reason gdb_stub::run(const std::string& packet) {
    const std::string answer = exchange(packet);
    if (!answer.starts_with("T05"))
        throw std::runtime_error("the machine was reset or switched off");
    return answer.find("watch:") == std::string::npos ? stop_reason::breakpoint : stop_reason::watchpoint;
}

stop_reason gdb_stub::resume() {
    return run("c");
}

stop_reason gdb_stub::step() {
    return run("s");
}

processor_state gdb_stub::read_registers() {
    const std::string content = from_digits(exchange("g").substr(0, 2 * sizeof(register_packet)));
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
    if (exchange("G" + to_digits(&registers, sizeof register_packet::general)) != "OK")
        throw std::runtime_error("the gdb stub refused the registers");
}

// QEMU writes a single register only for a debugger that has asked for their description.
void gdb_stub::write_cr2(u64 value) {
    exchange("qXfer:features:read:target.xml:0,400");
    if (exchange("P1c=" + to_digits(&value, sizeof value)) != "OK")
        throw std::runtime_error("the gdb stub refused CR2");
}

std::string gdb_stub::monitor(const std::string& command) {
    std::string answer;
    for (std::string packet = exchange("qRcmd," + to_digits(command.data(), command.size())); packet != "OK";
         packet = next_packet())
        answer += from_digits(std::string_view(packet).substr(1));
    return answer;
}

} // namespace korva::test
