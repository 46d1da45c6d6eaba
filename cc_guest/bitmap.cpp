#include "cc_guest/bitmap.hpp"

#include "runtime/memory.hpp"

#include <algorithm>
#include <bit>

namespace korva {
namespace {

constexpr u64 bits_per_word = 64;

// The word that starts at bit `first`, without the bytes that hold only bits from `limit` on.
u64 word_at(const u8* bitmap, u64 first, u64 limit) {
    u64 word = 0;
    memcpy(&word, bitmap + first / 8, (std::min(limit - first, bits_per_word) + 7) / 8);
    return word;
}

// Searches for a bit that differs from those of `background`.
u64 next_bit_against(u64 background, const u8* bitmap, u64 limit, u64 from) {
    while (from < limit) {
        const u64 first = align_down(from, bits_per_word);
        const u64 candidates = (word_at(bitmap, first, limit) ^ background) >> (from - first);
        if (candidates != 0)
            return std::min(from + std::countr_zero(candidates), limit);
        from = first + bits_per_word;
    }
    return limit;
}

void fill_bits(u8* bitmap, u32 first, u32 count, u8 pattern) {
    u8* byte = bitmap + first / 8;
    for (u32 skipped = first % 8; count > 0; skipped = 0, ++byte) {
        const u32 taken = std::min(count, 8 - skipped);
        const u8 mask = (bit(taken) - 1) << skipped;
        *byte = (*byte & ~mask) | (pattern & mask);
        count -= taken;
    }
}

} // namespace

u64 next_set_bit(const u8* bitmap, u64 limit, u64 from) {
    return next_bit_against(0, bitmap, limit, from);
}

u64 next_clear_bit(const u8* bitmap, u64 limit, u64 from) {
    return next_bit_against(UINT64_MAX, bitmap, limit, from);
}

void bits_set_range(u8* bitmap, u32 first, u32 count) {
    fill_bits(bitmap, first, count, UINT8_MAX);
}

void bits_clear_range(u8* bitmap, u32 first, u32 count) {
    fill_bits(bitmap, first, count, 0);
}

} // namespace korva
