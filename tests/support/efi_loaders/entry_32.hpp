// How the loaders for 32-bit firmware call the image: on a descriptor table of their own, whose size is a multiple
// of 16, and with the stack at the alignment that the disk's stack.txt names (by default as a call from C leaves it).
// The two entries of 32-bit firmware copy the table onto that stack, where a size and an alignment that leave nothing
// to spare are the hard case.
#pragma once

#include "tests/support/efi_loaders/loader.hpp"

namespace test_loader {

// Calls entry(own_handle, system_table, record) as cdecl.
status call_entry_32(const u8* entry, const void* record);

} // namespace test_loader
