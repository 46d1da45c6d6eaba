// Hands the kernel the option ROMs that the firmware read from PCI devices, since those copies go with boot services.
#pragma once

#include "runtime/boot_parameters.hpp"

namespace korva::efi {

// One node for each ROM. A failure costs only that device's.
void collect_option_roms(boot_parameters& record);

} // namespace korva::efi
