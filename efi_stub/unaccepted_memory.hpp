// Memory that a confidential guest's firmware has left unaccepted. The kernel gets it as ordinary RAM, with a table of
// the parts that it still has to accept (see cc_guest/acceptance.hpp).
#pragma once

#include "efi_stub/memory_map.hpp"

namespace korva::efi {

// Tells firmware which would otherwise accept all memory at the end of boot services that it need not.
void allow_unaccepted_memory();

// Sets `unaccepted_table_pointer`: to the firmware's table, else to a new one that spans the unaccepted memory among
// the snapshot's first `count` descriptors, else to null. Needs boot services.
status create_unaccepted_table(u32 count, const memory_map_snapshot* snapshot);

// Marks in the table what it can describe of [start, end), and accepts the rest at once. After boot services.
void mark_unaccepted_range(u64 start, u64 end);

} // namespace korva::efi
