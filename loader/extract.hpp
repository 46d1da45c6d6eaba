// The main routine of the protected-mode road. `relocated_entry` calls it in the image's copy, with the boot vectors
// and the identity map in place.
#pragma once

#include "runtime/boot_parameters.hpp"

namespace korva {

// `output` is the start of the working area. Returns the kernel's entry address; every failure halts.
extern "C" u64 boot_extract_main(boot_parameters* record, u64 output);

} // namespace korva
