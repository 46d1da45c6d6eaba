// What the main #VC handler knows of the exception in hand.
#pragma once

#include "cc_guest/decoder/decoder.hpp"
#include "loader/register_frame.hpp"

namespace korva {

struct vc_context {
    saved_register_frame* registers;
    decoded_instruction instruction;
    // What the hypervisor asked to have raised, with `exit_exception`.
    u64 exception_vector;
    u64 exception_error_code;
};

enum class ghcb_exit_result : int {
    exit_ok = 0,
    exit_hypervisor_error = 2,
    exit_decode_failed = 3,
    exit_exception = 4,
};

enum class emulation {
    failed,
    finished,
    // The instruction is to run, and trap, again. Its registers say how far it has come.
    unfinished,
};

constexpr emulation finished_if(bool succeeded) {
    return succeeded ? emulation::finished : emulation::failed;
}

} // namespace korva
