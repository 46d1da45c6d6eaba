// The main #VC handler's emulation of IN, OUT, INS and OUTS.
#pragma once

#include "cc_guest/sev/ghcb.hpp"

namespace korva {

// The instruction is decoded and the request begun. A repeated transfer moves one shared buffer at a time.
emulation emulate_port_io(ghcb_page* page, vc_context* context);

} // namespace korva
