// A kernel that only says what it was handed, checks it, and switches the machine off.
#include "demo_kernel/account.hpp"
#include "demo_kernel/checks.hpp"
#include "demo_kernel/paging.hpp"

namespace demo {

void kernel_main(u64 record_address, u64 physical_base, u64 entry_flags) {
    const hand_over given{reach<boot_parameters>(record_address), physical_base, entry_flags};
    print_account(given);
    check_hand_over(given);
    end_with_verdict();
}

} // namespace demo
