// Memory that the firmware left unaccepted: a TDX guest must accept it, and an SEV-SNP guest validate it, before the
// first use. Serves both roads, once the zero-initialised data is cleared.
#pragma once

#include "cc_guest/bitmap.hpp"
#include "runtime/efi_records.hpp"

namespace korva {

constexpr efi::guid unaccepted_memory_table_guid = efi::make_guid("d5d1de3c-105c-44f9-9ea9-bcef98120031");
constexpr u32 unaccepted_table_version = 1;

// An EFI configuration table that the kernel takes over. `bitmap_bytes` bytes follow, whose bit i is set while the
// unit at `base_address` + i x `unit_bytes` is still to be accepted.
struct [[gnu::packed]] unaccepted_memory_table {
    u32 table_version;
    u32 unit_bytes;
    u64 base_address;
    u64 bitmap_bytes;

    u8* pending_bitmap() { return reinterpret_cast<u8*>(this + 1); }
};
static_assert(sizeof(unaccepted_memory_table) == 0x18);

// The table in use, or null.
extern unaccepted_memory_table* unaccepted_table_pointer;

// Makes a table of the known version the one in use. Halts if its units are empty.
void adopt_unaccepted_table(unaccepted_memory_table* table);

// Accepts every page of [start, end), whatever the table says, or ends the boot.
void platform_accept_range(u64 start, u64 end);

} // namespace korva
