// Whether the firmware enforces Secure Boot. The stub only reports it. Needs boot services, for its messages.
#pragma once

#include "runtime/boot_parameters.hpp"

namespace korva::efi {

// Never `unset`. Only the first call asks the firmware.
secure_boot query_secure_boot_state();

} // namespace korva::efi
