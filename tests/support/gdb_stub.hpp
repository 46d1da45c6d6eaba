// Drives a machine started with -S through QEMU's gdb stub (the GDB remote serial protocol).
#pragma once

#include "tests/support/emulator.hpp"

namespace korva::test {

class gdb_stub {
public:
    explicit gdb_stub(channel& link) : connection(link) {}

    // Sends one packet and returns the next that comes back.
    std::string exchange(const std::string& packet);

    // Runs until the instruction at `address` is next.
    void run_to(u64 address);
    // Lets the machine run on by itself.
    void detach();

private:
    channel& connection;
};

} // namespace korva::test
