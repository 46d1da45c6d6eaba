// What an exception entry stub leaves on the stack. A handler emulates an instruction by changing it.
#pragma once

#include "runtime/types.hpp"

namespace korva {

struct saved_register_frame {
    u64 r15, r14, r13, r12, rbp, rbx, r11, r10, r9, r8, rax, rcx, rdx, rsi, rdi;
    u64 error_code;
    u64 rip, cs, rflags, rsp, ss;
};
static_assert(offsetof(saved_register_frame, error_code) == 15 * 8);
static_assert(sizeof(saved_register_frame) == 21 * 8);

} // namespace korva
