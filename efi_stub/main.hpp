// The EFI stub's main routine, in which all four entries of entries.S end.
#pragma once

#include "efi_stub/firmware/file_protocols.hpp"

namespace korva {

// Ends in the kernel, or in the firmware's Exit. `record` is a boot loader's `boot_parameters`, or 0 to have one made.
extern "C" [[noreturn]] void efi_stub_entry(u64 image_handle, u64 system_table, u64 record);

} // namespace korva

namespace korva::efi {

// Null when a boot loader passed a record.
extern const loaded_image_protocol* stub_loaded_image;

[[noreturn]] void stub_exit_to_firmware(handle image, status result);

} // namespace korva::efi
