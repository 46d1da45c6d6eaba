// Whole pages from the firmware. Sizes are in bytes, and `highest` is the last byte that may be used. Needs boot
// services.
#pragma once

#include "efi_stub/firmware/status.hpp"
#include "runtime/efi_records.hpp"

namespace korva::efi {

constexpr u64 pages_for(u64 size) {
    return size / page_size + (size % page_size != 0 ? 1 : 0);
}

// All three write `*address` only on success. An alignment is a power of two.

status alloc_pages_below(u64 size, u64* address, u64 highest);

// The first place in the order of the firmware's map.
status alloc_pages_lowest_above(u64 size, u64 alignment, u64* address, u64 lowest);

// Takes `random` as a fraction of all the aligned places there are, in the order of the firmware's map. When there is
// room in mirrored memory, only that counts.
status alloc_pages_random_slot(u64 size, u64 alignment, u64* address, u32 random, memory_type type, u64 lowest,
                               u64 highest);

// Does nothing for a size of 0.
void free_pages_range(u64 size, u64 address);

// Owns pages, as the guards of firmware/guards.hpp own other things.
class page_guard {
public:
    explicit page_guard(u64 size = 0, u64 address = 0) : held_size(size), held_address(address) {}
    page_guard(const page_guard&) = delete;
    page_guard& operator=(const page_guard&) = delete;
    ~page_guard() { reset(); }

    u64 address() const { return held_address; }

    u64 release() {
        held_size = 0;
        return held_address;
    }

    void reset(u64 size = 0, u64 address = 0);

private:
    u64 held_size;
    u64 held_address;
};

} // namespace korva::efi
