// Tells firmware that maps memory non-executable which ranges hold code. Needs boot services.
#pragma once

#include "efi_stub/firmware/security_protocols.hpp"
#include "efi_stub/firmware/services.hpp"

namespace korva::efi {

// The two ways to ask; either may be null.
extern const dxe_services* dxe_services_table;
extern const memory_attribute_interface* memory_attribute_protocol;

// Sets the two above.
void find_protection_services();

// With the memory attribute protocol the range also becomes read-only. Fails only when that protocol refuses.
status make_range_executable(u64 start, u64 size);

// Makes the first `code_length` bytes of a loaded image read-only and executable, and the rest non-executable.
void protect_image_sections(u64 start, u32 length, u64 code_length);

} // namespace korva::efi
