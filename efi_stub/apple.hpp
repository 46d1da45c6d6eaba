// What Apple's firmware offers, and what it wants to be told. Needs boot services.
#pragma once

#include "runtime/boot_parameters.hpp"

namespace korva::efi {

// Does nothing on other firmware, and never stops the boot.
void serve_apple_firmware(boot_parameters& record);

} // namespace korva::efi
