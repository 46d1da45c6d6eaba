// Picks the graphics device, sets its mode and describes its framebuffer to the kernel. Needs boot services and the
// stub's options.
#pragma once

#include "efi_stub/firmware/status.hpp"
#include "runtime/boot_parameters.hpp"

namespace korva::efi {

// `info` comes in zeroed, and `edid` has the size of the record's `edid_block`; either may be null. Fails only when
// there is no device with a framebuffer.
status setup_framebuffer_output(display_info* info, u8* edid);

} // namespace korva::efi
