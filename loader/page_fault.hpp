// The page-fault handler, which grows the boot identity map on demand. It serves from `ident_map_setup` until
// `vectors_remove`.
#pragma once

#include "loader/register_frame.hpp"

namespace korva {

// Returns only when the fault is cured.
extern "C" void on_page_fault_early(saved_register_frame* frame, u64 error_code);

[[noreturn]] void report_page_fault_and_stop(const char* message, u64 error_code, u64 address, u64 rip);

} // namespace korva
