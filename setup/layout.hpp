// The numbers that the setup program's C++ and its assembly share.
#pragma once

#include "runtime/types.hpp"

namespace korva::setup {

// The last word of the initialised data; a loader that read too few sectors has not brought it.
constexpr u32 setup_signature_value = 0x5a5aaa55;

// All the stack that the program can count on. BIOS services and interrupt handlers run on it too.
constexpr u32 setup_stack_size = kib;

// In `setup_descriptor_table`.
constexpr u16 setup_selector_code = 0x10;
constexpr u16 setup_selector_data = 0x18;
constexpr u16 setup_selector_task_state = 0x20;

} // namespace korva::setup
