// Random bytes from the firmware: for the stub's own use, and as a seed for the kernel. Needs boot services.
#pragma once

#include "efi_stub/firmware/status.hpp"
#include "runtime/efi_records.hpp"

namespace korva::efi {

// The `seed_length` bytes of `seed_bytes` follow. The variable "RandomSeed" has the same GUID.
struct [[gnu::packed]] random_seed_table {
    static constexpr guid id = make_guid("1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b");

    u32 seed_length;

    u8* seed_bytes() { return reinterpret_cast<u8*>(this + 1); }
};
static_assert(sizeof(random_seed_table) == 4);

status rng_fill_buffer(u64 size, void* buffer);

// Joins bytes from the firmware's generator, the variable "RandomSeed" and a boot loader's table. What it takes from
// the last two it destroys there, so that no seed is used twice or left lying about.
status publish_random_seed_table();

} // namespace korva::efi
