// One run of QEMU, with a time limit. When the test fails, the serial log is shown and kept.
#pragma once

#include "tests/support/emulation/kernel_report.hpp"
#include "tests/support/emulation/programs.hpp"

#include <functional>
#include <memory>

namespace korva::test {

using deadline = std::chrono::steady_clock::time_point;

// Our end of a socket whose other end QEMU inherits. Reading throws once QEMU is gone or the time is up.
class channel {
public:
    explicit channel(deadline time_limit);
    channel(const channel&) = delete;
    ~channel();

    // For -chardev.
    std::string chardev(const std::string& id) const;
    void close_far_end();

    void send(std::string_view text) const;
    // Up to and including `mark`.
    std::string receive_through(std::string_view mark);
    std::string receive(usize count);

private:
    void receive_more();

    deadline limit;
    int near_end, far_end;
    std::string received;
};

// With this device the demo kernel's verdict ends QEMU. Without it the kernel halts, and the machine can be examined.
inline const arguments exit_device = {"-device", "isa-debug-exit,iobase=0xf4"};

// What a monitor would show.
struct picture {
    std::string size;   // as in "720x400"
    std::string pixels; // red, green and blue, line by line
};

class emulator {
public:
    // The machine has no devices but the first serial port and what `options` adds; a reset ends QEMU.
    explicit emulator(const arguments& options);
    ~emulator();

    // So far, without carriage returns.
    std::string serial() const;

    // Each of these throws when QEMU ends, or the time does, before what it waits for.
    void wait_until(const std::string& what, const std::function<bool()>& condition);
    void wait_for_text(const std::string& text);
    // For the processor to sit in HLT with interrupts off.
    void wait_for_halt();
    int wait_for_exit();
    kernel_report wait_for_report();

    // A command of QEMU's human monitor, and its answer.
    std::string monitor(const std::string& command);
    picture take_picture();
    bytes read_memory(u64 physical_address, u64 length);

    template <class T>
    T read(u64 physical_address) {
        return load_unaligned<T>(read_memory(physical_address, sizeof(T)).data());
    }

    // QEMU's gdb stub; with -S among the options the machine waits for it.
    channel& debugger() { return debugger_channel; }

private:
    // For a command that answers only when it fails.
    void command_silently(const std::string& command);

    deadline limit;
    path serial_log, qemu_log;
    channel monitor_channel, debugger_channel;
    bool monitor_greeted = false;
    int exceptions_at_start = std::uncaught_exceptions();
    std::unique_ptr<child_process> qemu;
};

// Boots to the demo kernel's verdict, and fails the test unless that is "sound".
kernel_report boot_soundly(const arguments& options);

} // namespace korva::test
