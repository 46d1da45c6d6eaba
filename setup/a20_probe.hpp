// Finds out whether address line 20 is on. It borrows an interrupt vector, so interrupts should be off.
#pragma once

#include "runtime/types.hpp"

namespace korva::setup {

// Not 0 as soon as the line is on; 0 when addresses above 1 MiB still wrapped after that many tries.
u32 a20_probe(u32 tries);

} // namespace korva::setup
