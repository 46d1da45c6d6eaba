// Loads the files that an option in the load options names. Needs boot services and the stub's options.
#pragma once

#include "efi_stub/firmware/file_protocols.hpp"

namespace korva::efi {

// Reads the file of every occurrence of `option`, back to back, into pages that lie below the soft limit if they can.
// A name is a device path in text form, or a path on the volume that the image came from. When that makes no bytes the
// result is EFI_NOT_READY, with both outputs 0; any other failure leaves the outputs alone and nothing allocated.
status load_files_from_option(const loaded_image_protocol& image, const char16_t* option, i32 option_bytes,
                              u64 soft_limit, u64 hard_limit, u64* base, u64* length);

} // namespace korva::efi
