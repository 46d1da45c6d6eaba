// The SVM exit codes (AMD's manual, volume 2, appendix C) that a #VC exception has as its error code and that a request
// through the GHCB repeats.
#pragma once

#include "runtime/types.hpp"

namespace korva {

constexpr u64 exit_code_first_exception = 0x40;
constexpr u64 exit_code_last_exception = 0x5f;
constexpr u64 exit_code_rdtsc = 0x6e;
constexpr u64 exit_code_cpuid = 0x72;
constexpr u64 exit_code_port_io = 0x7b;
constexpr u64 exit_code_rdtscp = 0x87;
// Only a request; the GHCB specification adds it.
constexpr u64 exit_code_termination = 0x8000fffe;

} // namespace korva
