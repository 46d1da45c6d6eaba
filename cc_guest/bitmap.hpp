// Bitmaps whose bit i is bit i mod 64 of little-endian word i / 64. A firmware's bitmap need not end on a word, so no
// routine touches a byte beyond the last bit that it is given. Usable at any time.
#pragma once

#include "runtime/types.hpp"

namespace korva {

// The lowest such bit in [from, limit), or `limit`.
u64 next_set_bit(const u8* bitmap, u64 limit, u64 from);
u64 next_clear_bit(const u8* bitmap, u64 limit, u64 from);

void bits_set_range(u8* bitmap, u32 first, u32 count);
void bits_clear_range(u8* bitmap, u32 first, u32 count);

} // namespace korva
