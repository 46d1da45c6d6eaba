// Sets, or lists, the modes of a graphics device as `graphics_request` asks. Needs boot services.
#pragma once

#include "efi_stub/firmware/console_protocols.hpp"

namespace korva::efi {

// A request that cannot be met leaves the mode as it is.
void apply_graphics_request(const graphics_output_protocol& device);

using mode_match = bool (*)(const mode_information& info, u32 number, u64 context);

// The first mode that matches; when none does, the low half of `context`.
u32 scan_video_modes(const graphics_output_protocol& device, mode_match match, u64 context);

// From the lowest bit that any mask has to the highest, holes included.
u8 pixel_format_depth(pixel_format format, const pixel_bitmask& masks);

void mask_to_size_and_shift(u32 mask, u8* shift, u8* size);

} // namespace korva::efi
