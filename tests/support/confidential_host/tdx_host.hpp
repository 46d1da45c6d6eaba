// The TDX module and the VMM behind it, after the Intel TDX Module ABI Specification and the Guest-Hypervisor
// Communication Interface. The image has no #VE handler, so whatever would raise one breaks a rule.
#pragma once

#include "tests/support/confidential_host/page_states.hpp"
#include "tests/support/confidential_host/platform.hpp"
#include "tests/support/confidential_host/vendor_host.hpp"

namespace korva::test {

constexpr u64 CR4_MCE = bit(6);

class tdx_host : public vendor_host {
public:
    tdx_host(const platform& chosen, guest& machine, page_states& states, host_log& record);

    handling handle(const instruction& next) override;

private:
    u64 call_module();
    void call_vmm();
    u64 accept_page();

    const platform& setting;
    guest& vm;
    page_states& pages;
    host_log& log;
};

} // namespace korva::test
