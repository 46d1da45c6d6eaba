#include "runtime/assembly_constant.hpp"
#include "runtime/hardware_confidential.hpp"

namespace korva {

void list_assembly_constants() {
    ASSEMBLY_VALUE(tdcall_rcx, offsetof(tdcall_registers, rcx));
    ASSEMBLY_VALUE(tdcall_rdx, offsetof(tdcall_registers, rdx));
    ASSEMBLY_VALUE(tdcall_r8, offsetof(tdcall_registers, r8));
    ASSEMBLY_VALUE(tdcall_r9, offsetof(tdcall_registers, r9));
    ASSEMBLY_VALUE(tdcall_r10, offsetof(tdcall_registers, r10));
    ASSEMBLY_VALUE(tdcall_r11, offsetof(tdcall_registers, r11));
    ASSEMBLY_VALUE(tdcall_r12, offsetof(tdcall_registers, r12));
    ASSEMBLY_VALUE(tdcall_r13, offsetof(tdcall_registers, r13));
    ASSEMBLY_VALUE(tdcall_r14, offsetof(tdcall_registers, r14));
    ASSEMBLY_VALUE(tdcall_r15, offsetof(tdcall_registers, r15));
    ASSEMBLY_VALUE(tdcall_rbx, offsetof(tdcall_registers, rbx));
    ASSEMBLY_VALUE(tdcall_rdi, offsetof(tdcall_registers, rdi));
    ASSEMBLY_VALUE(tdcall_rsi, offsetof(tdcall_registers, rsi));

    ASSEMBLY_CONSTANT(cr4_global_pages);
    ASSEMBLY_CONSTANT(page_size);
}

} // namespace korva
