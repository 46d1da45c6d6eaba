#include "cc_guest/sev/exit_codes.hpp"
#include "cc_guest/sev/msr_protocol.hpp"
#include "cc_guest/sev/startup.hpp"
#include "runtime/assembly_constant.hpp"
#include "runtime/processor.hpp"

namespace korva {

void list_assembly_constants() {
    ASSEMBLY_CONSTANT(cpuid_encryption_leaf);
    ASSEMBLY_CONSTANT(encryption_eax_sev);
    ASSEMBLY_CONSTANT(encryption_ebx_bit_position);
    ASSEMBLY_CONSTANT(msr_sev_status);
    ASSEMBLY_CONSTANT(status_sev);

    ASSEMBLY_CONSTANT(msr_ghcb);
    ASSEMBLY_CONSTANT(request_cpuid);
    ASSEMBLY_CONSTANT(request_termination);
    ASSEMBLY_CONSTANT(cpuid_register_shift);
    ASSEMBLY_VALUE(answer_cpuid, answer_code_for(request_cpuid));
    ASSEMBLY_CONSTANT(exit_code_cpuid);
    ASSEMBLY_VALUE(cpuid_instruction_length, sizeof opcode_cpuid);

    ASSEMBLY_CONSTANT(vector_vc);
    ASSEMBLY_CONSTANT(exception_vector_count);
    ASSEMBLY_VALUE(present_interrupt_gate, 0x8e00);
    ASSEMBLY_VALUE(cr0_paging_alone, cr0_paging | cr0_protection);
}

} // namespace korva
