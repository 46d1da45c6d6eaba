// Turns the firmware's final memory map into the record's. It runs after boot services have ended.
#pragma once

#include "efi_stub/firmware/status.hpp"
#include "runtime/boot_data.hpp"

namespace korva::efi {

// Room for the entries that the record has none for.
struct map_extension_node {
    boot_data_node* node; // null when the capacity is 0
    u64 capacity;
};

// Reads the map that `firmware_info` names, and has its unaccepted memory marked or accepted. The extension joins the
// boot data chain only when it is needed. Fails, with EFI_BUFFER_TOO_SMALL, when it might not suffice.
status convert_memory_map(boot_parameters& record, const map_extension_node& extension);

} // namespace korva::efi
