// The image's one GHCB: shared with the hypervisor on first use, and taken back before the kernel starts. Only on the
// protected-mode road, once the boot identity map is loaded.
#pragma once

#include "cc_guest/sev/ghcb.hpp"

namespace korva {

extern ghcb_page ghcb_block;
// `ghcb_block` while it is shared, else null.
extern ghcb_page* active_ghcb;

[[nodiscard]] bool ghcb_page_prepare();

// `active_ghcb`, prepared if need be; null when that fails.
ghcb_page* ghcb_in_service();

// True, or halts.
bool require_rdrand();

} // namespace korva
