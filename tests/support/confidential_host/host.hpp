// A model of a confidential guest's host: it plays processor, hypervisor, secure processor, SVSM and TDX module for the
// unmodified image running in QEMU, by stopping it at every instruction that would behave differently there.
//
// It is written from the public protocols and takes no constant of theirs from the image, so that one mistake cannot
// sit on both sides. A guest that breaks a rule ends the run with a `broken_rule`.
#pragma once

#include "tests/support/confidential_host/page_states.hpp"
#include "tests/support/confidential_host/platform.hpp"
#include "tests/support/confidential_host/vendor_host.hpp"

#include <set>

namespace korva::test {

enum class outcome { kernel_entered, halted, address_reached };

// How the demo kernel's entry is recognised.
struct kernel_entry {
    u64 offset;
    bytes first_bytes;
};

class confidential_host {
public:
    // `options` give QEMU its firmware and what that is to load; the RAM and the processor are the model's.
    confidential_host(const platform& chosen, const arguments& options);

    // The protected-mode image is at `address`, or will be.
    void watch_image(u64 address);

    // Until the guest halts or is about to execute the demo kernel's first instruction, in which case the hand-over
    // has been checked; or until it is at `address`, if one is given.
    outcome run(std::optional<u64> address = {});

    // After the hand-over. The demo kernel knows nothing of encryption, so it runs with nothing intercepted.
    kernel_report let_kernel_report();

    const platform setting;
    const image_code code;
    guest vm;
    page_states pages{vm};
    host_log log;

private:
    std::optional<outcome> advance(std::optional<u64> address);
    void look_at_stop(stop_reason reason);
    bool at_kernel_entry() const;
    void watch_copied_code(u64 address);
    void check_hand_over() const;

    std::unique_ptr<vendor_host> vendor;
    const kernel_entry kernel;
    bool watching_for_kernel = false;
    std::set<u64> calls_of_copied_code;
};

} // namespace korva::test
