// The first half of the placement: where the kernel must not go, by the record and the command line. It runs once, on
// the protected-mode road, with the console and the scratch heap ready.
#pragma once

#include "runtime/types.hpp"

namespace korva {

struct region {
    u64 start;
    u64 size;

    // Saturates, so that a range that reaches past the top of the address space still covers what it should.
    u64 end() const { return saturating_add(start, size); }
};

// Indices into `avoid_ranges`.
constexpr unsigned avoid_working_area = 0;
constexpr unsigned avoid_initrd = 1;
constexpr unsigned avoid_command_line = 2;
constexpr unsigned avoid_record = 3;
constexpr unsigned avoid_first_memmap = 4;
constexpr unsigned memmap_range_capacity = 4;

extern region avoid_ranges[avoid_first_memmap + memmap_range_capacity];
// "memmap" named more ranges than fit, so no place is known to be safe.
extern bool memmap_overflow;
// How many 1 GiB pages must be left whole.
extern u64 huge_page_reserve;
// The kernel ends at or below this address.
extern u64 placement_limit;

// `input` is the payload's address, `output` the start of the working area.
void gather_placement_limits(u64 input, u64 output);

} // namespace korva
