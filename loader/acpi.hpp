// What the protected-mode road reads from the ACPI tables. It relies on the page-fault handler to map them, and on
// `boot_parameters_pointer`.
#pragma once

#include "runtime/types.hpp"

namespace korva {

struct fixed_range {
    u64 base;
    u64 length;
};

constexpr i32 fixed_range_capacity = 2048;
extern fixed_range fixed_memory_ranges[fixed_range_capacity];

// The root pointer's address, or 0. Halts when the record promises EFI but names no tables.
u64 locate_rsdp();

// Lists the memory that cannot be unplugged in `fixed_memory_ranges` and returns the count; 0 when nothing is known.
i32 scan_srat_fixed_ranges();

} // namespace korva
