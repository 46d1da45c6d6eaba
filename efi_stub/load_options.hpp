// The UTF-16 options that the firmware started the image with, and the kernel command line made from them. Needs boot
// services.
#pragma once

#include "efi_stub/firmware/file_protocols.hpp"
#include "runtime/unicode.hpp"

namespace korva::efi {

// Some firmware passes a boot entry's whole EFI_LOAD_OPTION; this narrows such options to its OptionalData.
void unwrap_load_option(const u8** options, u32* size);

// The options as text, which need not be terminated.
struct option_text {
    const utf16_unit* units;
    usize length;
};

option_text unwrapped_options(const loaded_image_protocol& image);

// Measures the options, and returns them as UTF-8 in pool memory; null when there is none to be had. A text that is
// too long is cut between two words.
char* command_line_from_load_options(const loaded_image_protocol& image);

} // namespace korva::efi
