// Each of these has the fake machine's CPUID announce one more feature.
#pragma once

#include "tests/support/fake_machine/fake_machine.hpp"

#include <algorithm>

namespace korva::test {

inline hw::cpuid_result& offer_leaf(u32 leaf) {
    u32& highest = machine.cpuid_leaves[0].eax;
    highest = std::max(highest, leaf);
    return machine.cpuid_leaves[leaf];
}

inline void offer_time_stamp() {
    offer_leaf(1).edx |= bit(4);
}

// With an empty top table for a level switch to start from.
inline void offer_five_levels() {
    offer_leaf(7).ecx |= bit(16);
    machine.cr3 = new_page();
}

inline void offer_tdx() {
    machine.cpuid_leaves[0x21] = {0, signature32("Inte"), signature32("    "), signature32("lTDX")};
}

} // namespace korva::test
