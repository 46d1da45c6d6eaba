// The setup program: what a BIOS boot loader starts. It describes the machine in a record of its own, sets the video
// mode and enters the protected-mode image. It runs in real mode, with code, data, heap and stack in one segment.
#pragma once

#include "runtime/boot_parameters.hpp"

namespace korva::setup {

// Zero wherever no step writes. The loader's header is read from its `header_copy`.
extern boot_parameters setup_record;

// Called by setup_entry, with a stack and cleared data.
extern "C" [[noreturn]] void setup_main();

} // namespace korva::setup
