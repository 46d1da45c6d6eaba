// The part of the model that differs between AMD and Intel.
#pragma once

#include "tests/support/confidential_host/guest.hpp"
#include "tests/support/confidential_host/image_code.hpp"

#include <optional>

namespace korva::test {

struct termination_request {
    unsigned reason_set, reason_code;
    u64 information = 0; // only the GHCB page can carry any

    bool operator==(const termination_request&) const = default;
};

// What the guest has asked of the host.
struct host_log {
    std::string serial_output;
    unsigned svsm_calls_put_off = 0;
    unsigned large_pages_accepted = 0, large_pages_refused = 0;
    std::optional<termination_request> termination;
};

// What the host leaves in the registers and fields that carry no answer.
constexpr u64 rubbish = 0xbad0bad1bad2bad3;

enum class handling {
    native,    // the processor is to execute it
    emulated,  // the registers hold its results
    exception, // the registers are those at the handler's entry
};

class vendor_host {
public:
    virtual ~vendor_host() = default;
    // At every stop of the guest, whatever the next instruction is.
    virtual handling handle(const instruction& next) = 0;
    // When the kernel is about to run: what the vendor's own state says of the hand-over.
    virtual void check_hand_over() const {}
};

inline void set_cpuid_registers(general_registers& registers, const std::array<u32, 4>& answer) {
    registers.rax = answer[0];
    registers.rbx = answer[1];
    registers.rcx = answer[2];
    registers.rdx = answer[3];
}

// Port output on the guest's behalf, noting what goes to the first serial port's data register.
inline void forward_output(guest& vm, host_log& log, u16 port, unsigned size, u32 value) {
    constexpr u16 serial_data = 0x3f8, line_control = 0x3fb, divisor_selected = 0x80;
    if (port == serial_data && value != '\r' && !(vm.read_port(line_control, 1) & divisor_selected))
        log.serial_output += static_cast<char>(value);
    vm.write_port(port, size, value);
}

} // namespace korva::test
