// The state of each page, as SEV-SNP's reverse map or TDX's secure page tables keep it. A watchpoint lies on every page
// that the guest cannot use yet, so that its first access there ends the run.
#pragma once

#include "tests/support/confidential_host/guest.hpp"

namespace korva::test {

enum class page_state {
    usable,      // private, and validated or accepted
    unaccepted,  // as the firmware left it
    unvalidated, // private
    shared,
};

class page_states {
public:
    explicit page_states(guest& machine) : vm(machine) {}

    page_state of(u64 address) const;
    bool all_are(page_state state, u64 start, u64 end) const;

    // Before the guest runs.
    void leave_unaccepted(u64 start, u64 end);
    // Nothing may be read or written there, whatever its state.
    void forbid(u64 start, u64 end);

    // SEV-SNP: the hypervisor's half of a change, and the guest's.
    void make_private(u64 page);
    void make_shared(u64 page);
    void set_validated(u64 page, bool validated);
    // TDX.
    void accept(u64 start, u64 end);

private:
    void set(u64 start, u64 end, page_state state);
    void allow(u64 start, u64 end);

    guest& vm;
    std::vector<page_state> states = std::vector(guest_ram_size / page_size, page_state::usable);
    std::map<u64, u64> forbidden; // from start to end
};

} // namespace korva::test
