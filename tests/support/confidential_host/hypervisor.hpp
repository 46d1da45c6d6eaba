// The hypervisor of an SEV-ES or SEV-SNP guest: both forms of the GHCB protocol, after AMD's publication 56421. It sees
// the GHCB MSR and the shared page, and none of the guest's registers.
#pragma once

#include "tests/support/confidential_host/platform.hpp"
#include "tests/support/confidential_host/svsm.hpp"

namespace korva::test {

// AMD64 Architecture Programmer's Manual, volume 2, appendix C.
constexpr u32 VMEXIT_RDTSC = 0x6e;
constexpr u32 VMEXIT_CPUID = 0x72;
constexpr u32 VMEXIT_IOIO = 0x7b;
constexpr u32 VMEXIT_MSR = 0x7c;

// What the firmware leaves in the GHCB MSR. The page is its own, and out of the image's reach.
constexpr u64 firmware_ghcb_address = 0xfeed0000;

// A request through the GHCB page, with the value that was sent out or read in.
struct served_exit {
    u64 code, information, value;
};

class hypervisor {
public:
    hypervisor(const platform& chosen, guest& machine, page_states& states, host_log& record)
        : setting(chosen), vm(machine), pages(states), log(record), service_module(machine, states, record) {}

    void on_vmgexit();

    u64 ghcb_msr = firmware_ghcb_address;
    served_exit last_exit{};
    // The page that the guest's own exits came through.
    std::optional<u64> guest_ghcb;

private:
    u64 answer_msr_request(u64 request);
    u64 change_page_state(u64 request);
    void serve_page(u64 address);

    const platform& setting;
    guest& vm;
    page_states& pages;
    host_log& log;
    svsm service_module;
    std::optional<u64> agreed_version;
    std::optional<u64> registered_ghcb;
    u64 time_stamp = 0x1234'89abcdef;
};

} // namespace korva::test
