// The core protocol's PVALIDATE call of a Secure VM Service Module, after AMD's publication 58019. This one is
// sometimes too busy for a call, and sometimes leaves one incomplete.
#pragma once

#include "tests/support/confidential_host/page_states.hpp"
#include "tests/support/confidential_host/vendor_host.hpp"

namespace korva::test {

class svsm {
public:
    svsm(guest& machine, page_states& states, host_log& record) : vm(machine), pages(states), log(record) {}

    // The hypervisor has switched to VMPL 0.
    void run();

private:
    void validate_pages(u64 request);

    guest& vm;
    page_states& pages;
    host_log& log;
    unsigned calls = 0;
};

} // namespace korva::test
