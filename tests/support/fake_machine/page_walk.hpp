// Page tables as the processor sees them, for host tests.
#pragma once

#include "loader/paging_levels.hpp"
#include "tests/support/fake_machine/fake_machine.hpp"

namespace korva::test {

// The leaf entry that the processor would use for an address; 0 when it would fault.
inline u64 leaf_for(u64 top_table, u64 address, unsigned levels = 4) {
    u64 entry = top_table | 1;
    for (unsigned level = levels; level >= 1 && (entry & 0x81) == 1; --level)
        entry = pointer_at<u64>(entry & 0x0000fffffffff000)[address >> (3 + 9 * level) & 511];
    return entry & 1 ? entry : 0;
}

// Tells the image's code the depth, as the level switch would have.
inline void use_paging_levels(unsigned levels) {
    five_level_paging = levels == 5;
    top_level_shift = levels == 5 ? 48 : 39;
    entries_per_level4_table = levels == 5 ? 512 : 1;
}

} // namespace korva::test
