// The random numbers that place the kernel, on both roads. Needs `boot_parameters_pointer` and cleared data.
#pragma once

#include "runtime/types.hpp"

namespace korva {

// Names the build; zero-padded to at least `banner_bytes_folded`.
extern const char build_version_banner[];
constexpr usize banner_bytes_folded = 192;

// `purpose` names the caller's use and does not change the result.
u64 boot_entropy_value(const char* purpose);

} // namespace korva
