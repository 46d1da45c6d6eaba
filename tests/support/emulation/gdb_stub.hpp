// Drives a machine started with -S through QEMU's gdb stub (the GDB remote serial protocol).
#pragma once

#include "tests/support/emulation/emulator.hpp"

namespace korva::test {

// In the order of the stub's register packet. Outside 64-bit code only the low halves count.
struct general_registers {
    u64 rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp, r8, r9, r10, r11, r12, r13, r14, r15, rip;
    u32 eflags;

    bool operator==(const general_registers&) const = default;
};

struct processor_state : general_registers {
    u32 cs, ss;
    u64 cr0, cr3, cr4, efer;
};

// By their numbers in the protocol.
enum class gdb_register { rsp = 7, eflags = 17, ss = 19, cr2 = 28, cr4 = 30, efer = 32 };

enum class stop_reason { breakpoint, watchpoint };

class gdb_stub {
public:
    explicit gdb_stub(channel& link) : connection(link) {}

    // Runs until the instruction at `address` is next.
    void run_to(u64 address);
    // Lets the machine run on by itself, without breakpoints and watchpoints.
    void detach();

    // Code on a page with a breakpoint runs hundreds of times slower. A watchpoint is for reads and writes alike.
    void add_breakpoint(u64 address);
    void remove_breakpoint(u64 address);
    void add_watchpoint(u64 start, u64 end);
    void remove_watchpoint(u64 start, u64 end);

    // Stops at once when the next instruction has a breakpoint; `step` gets past it, though with timers running QEMU
    // now and then reports a step that it has not made.
    stop_reason resume();
    stop_reason step();
    // The two halves of `resume`, for a test that has work to do while the machine runs.
    void start();
    stop_reason wait_for_stop();

    processor_state read_registers();
    void write_registers(const general_registers& registers);
    void write_register(gdb_register number, u64 value);
    void write_memory(u64 address, std::span<const u8> content);

    // A command of QEMU's human monitor, and its answer; far quicker than `emulator::monitor`.
    std::string monitor(const std::string& command);

private:
    void send(const std::string& packet);
    std::string next_packet();
    std::string exchange(const std::string& packet);
    // Throws unless the answer is "OK".
    void order(const std::string& packet);
    void change_point(const std::string& kind, u64 address, u64 length);

    channel& connection;
};

} // namespace korva::test
