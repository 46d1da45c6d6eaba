// The pieces of `vc_main_handler` (hooks.hpp), which emulates the instructions that trap in an SEV-ES or SEV-SNP guest
// once the boot identity map is loaded: CPUID, RDTSC, RDTSCP and port I/O.
#pragma once

#include "cc_guest/sev/cpuid_query.hpp"
#include "cc_guest/sev/ghcb.hpp"

namespace korva {

struct cpuid_callback_context {
    ghcb_page* page;
    vc_context* context;
};

// A `cpuid_fallback`, which takes a `cpuid_callback_context`.
int ghcb_cpuid_query(void* callback_context, cpuid_query* query);

[[nodiscard]] ghcb_exit_result parse_faulting_instruction(vc_context* context);

} // namespace korva
