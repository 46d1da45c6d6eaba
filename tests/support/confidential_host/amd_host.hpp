// An AMD processor with SEV, SEV-ES or SEV-SNP, after the AMD64 Architecture Programmer's Manual, volume 2, 15.34 to
// 15.36. It raises #VC where the hypervisor intercepts, and checks on the handler's return that the instruction has had
// its effect and no other.
#pragma once

#include "tests/support/confidential_host/hypervisor.hpp"

namespace korva::test {

class amd_host : public vendor_host {
public:
    amd_host(const platform& chosen, guest& machine, page_states& states, host_log& record)
        : setting(chosen), vm(machine), pages(states), host(chosen, machine, states, record) {}

    handling handle(const instruction& next) override;
    void check_hand_over() const override;

private:
    struct interruption {
        instruction cause;
        general_registers on_return; // but for the instruction's results
    };

    u64 status() const;
    handling intercept(const instruction& cause, u32 exit_code);
    void check_return(const interruption& ended) const;
    general_registers after_port_access(const interruption& ended) const;
    handling access_msr(const instruction& next);
    handling change_reverse_map(const instruction& next);
    void pvalidate(u64 page);
    void rmpadjust(u64 page);

    const platform& setting;
    guest& vm;
    page_states& pages;
    hypervisor host;
    std::vector<interruption> unfinished; // the handler may itself be interrupted
};

} // namespace korva::test
