// The checksum of ACPI and SMBIOS structures.
#pragma once

#include "runtime/types.hpp"

namespace korva {

inline bool sums_to_zero(const void* bytes, usize count) {
    u8 sum = 0;
    for (usize i = 0; i < count; ++i)
        sum += static_cast<const u8*>(bytes)[i];
    return sum == 0;
}

} // namespace korva
