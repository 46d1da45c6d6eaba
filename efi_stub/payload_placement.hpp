// Chooses the kernel's place with the firmware's allocator, and unpacks it there. Needs boot services, the stub's
// options and `boot_parameters_pointer`.
#pragma once

#include "efi_stub/firmware/status.hpp"

namespace korva::efi {

struct placed_payload {
    u64 run_address;
    u64 area_size;
    u64 entry_offset;
};

status place_payload(placed_payload* placed);

// The stub's `unpack_error_callback`.
void decompress_error_warning(const char* message);

} // namespace korva::efi
