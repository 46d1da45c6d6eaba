// The second half of the placement: turns free memory into slots, the 2 MiB-aligned addresses at which the whole
// kernel fits. It runs once, after `gather_placement_limits`.
#pragma once

#include "loader/placement_limits.hpp"

namespace korva {

// How many of `fixed_memory_ranges` count; with 0 all memory does.
extern i32 fixed_range_count;
// The number of slots collected so far.
extern u64 slot_total;

// Collects the slots of the region's overlaps with fixed memory. Returns true when there is no room for more.
bool region_collect_slots_fixed(const region& candidate, u64 minimum, u64 image_size);

// Collects the slots of a range that lie at or above `minimum` and clear of everything avoided.
void region_collect_slots(u64 start, u64 size, u64 minimum, u64 image_size);

// Collects the slots of a free, aligned region of at least `image_size` bytes, less the reserved 1 GiB pages.
void slot_run_add(region free, u64 image_size);

// The address of a slot, counted from 0 in the order of collection; 0 when there is no such slot.
u64 slot_address(u64 index);

} // namespace korva
