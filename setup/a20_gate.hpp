// Switches address line 20 on, without which every second MiB of memory is the one below it. Interrupts should be off.
#pragma once

namespace korva::setup {

// 0 once both of the 8042's buffers are empty; -1 when they do not empty, or there is no 8042.
int drain_keyboard_controller();

// 0 once the line is on, or -1.
[[nodiscard]] int a20_enable();

} // namespace korva::setup
