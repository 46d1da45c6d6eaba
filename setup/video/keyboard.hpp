// The keyboard and the clock, through the BIOS, for the mode menu.
#pragma once

#include "runtime/types.hpp"

namespace korva::setup {

bool key_pending();
// Waits for a key and returns its character, or 0 for a key without one.
u8 read_key();
void flush_keys();

// In the clock's own notation; good only for seeing it change.
u8 rtc_seconds();
// As `read_key`, but gives up after about 30 seconds, with 0.
u8 keyboard_wait();

} // namespace korva::setup
