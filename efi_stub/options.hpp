// The options on the kernel command line that steer the stub itself. `stub_nosoftreserve` lies with the loader's
// placement, which reads it too; `log_level` and `graphics_request` lie with their users.
#pragma once

#include "efi_stub/firmware/status.hpp"

namespace korva::efi {

extern bool stub_nokaslr;
extern bool stub_noinitrd;
extern bool stub_no5lvl;
extern int stub_mem_encrypt; // 1 for "on", -1 for "off"
extern bool stub_nochunk;
extern bool stub_disable_pci_dma;

// The name of an option that makes the kernel give up some of the memory in the firmware's map, or null.
extern const char* placement_blocking_option;

// Both take a null command line as an empty one.
void find_placement_blocking_option(const char* command_line);
// Needs boot services, for a copy to cut up; fails only when it gets none.
status parse_stub_options(const char* command_line);

} // namespace korva::efi
