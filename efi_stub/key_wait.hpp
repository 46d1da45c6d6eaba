// Waits for a key on the firmware's console. Needs boot services.
#pragma once

#include "efi_stub/firmware/console_protocols.hpp"

namespace korva::efi {

// EFI_TIMEOUT when none came; EFI_UNSUPPORTED when the machine has no console input.
status wait_key_or_timeout(u64 microseconds, input_key* key);

} // namespace korva::efi
