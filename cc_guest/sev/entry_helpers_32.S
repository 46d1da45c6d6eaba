// What the 32-bit entry needs in an SEV guest: the encryption bit for its page tables, a check that they work, and,
// under SEV-ES, someone to answer CPUID. All of it runs in 32-bit protected mode with flat segments, paging and
// interrupts off, wherever the loader put the image. Registers that a routine does not name are preserved.
#include "cc_guest/assembly_constants.inc"
#include "loader/assembly_constants.inc"

#define VMGEXIT .byte 0xf3, 0x0f, 0x01, 0xd9

// Loads \register with the address that \symbol has at run time.
.macro run_address symbol, register
    call    .Lhere\@
.Lhere\@:
    pop     \register
    add     $\symbol - .Lhere\@, \register
.endm

    .text
    .code32

// Returns EAX = the position of the encryption bit, or 0 when memory is not encrypted. Clobbers ECX and EDX.
    .globl encryption_bit_position_32
encryption_bit_position_32:
    push    %ebx
    mov     $cpuid_extended_maximum, %eax
    cpuid
    cmp     $cpuid_encryption_leaf, %eax
    jb      .Lnot_encrypted
    mov     $cpuid_encryption_leaf, %eax
    cpuid
    test    $encryption_eax_sev, %eax
    jz      .Lnot_encrypted
    mov     $msr_sev_status, %ecx
    rdmsr
    test    $status_sev, %eax
    jz      .Lnot_encrypted
    mov     %ebx, %eax
    and     $encryption_ebx_bit_position, %eax
    pop     %ebx
    ret
.Lnot_encrypted:
    xor     %eax, %eax
    pop     %ebx
    ret

// Loads an interrupt table that has only #VC. Clobbers EAX, ECX and EDX.
    .globl install_vc_vector_32
install_vc_vector_32:
    run_address vc_gate_table_32, %ecx
    mov     %ecx, vc_gate_table_32_descriptor + 2 - vc_gate_table_32(%ecx)
    push    %ecx
    run_address vc_handler_32, %eax
    mov     $vector_vc, %edx
    call    write_gate_32
    pop     %ecx
    lidt    vc_gate_table_32_descriptor - vc_gate_table_32(%ecx)
    ret

// EAX = the handler, EDX = the vector, ECX = the table. Clobbers ECX and EDX.
write_gate_32:
    lea     (%ecx, %edx, 8), %ecx
    mov     %eax, (%ecx)
    mov     %eax, 4(%ecx)
    movw    $selector_code_32, 2(%ecx)
    movw    $present_interrupt_gate, 4(%ecx)
    ret

// Asks the hypervisor for one register of a CPUID leaf. EAX = the register's index, EDX = the leaf.
// Returns EAX = 0 and EDX = the value, or EAX = -1. Clobbers ECX.
msr_protocol_cpuid_32:
    shl     $cpuid_register_shift, %eax
    or      $request_cpuid, %eax
    mov     $msr_ghcb, %ecx
    wrmsr
    VMGEXIT
    rdmsr
    and     $(1 << cpuid_register_shift) - 1, %eax
    sub     $answer_cpuid, %eax
    jz      1f
    or      $-1, %eax
1:  ret

// Entered through its gate, with the exit code on the stack. Resumes after the CPUID with its four results.
vc_handler_32:
    .irp register, esi, edi, edx, ecx, ebx, eax     // the last four in the order of their indices
    push    %\register
    .endr
    cmpl    $exit_code_cpuid, 6 * 4(%esp)
    jne     .Lterminate

    mov     %eax, %esi                              // ESI = the leaf
    xor     %edi, %edi                              // EDI = the register's index
1:  mov     %edi, %eax
    mov     %esi, %edx
    call    msr_protocol_cpuid_32
    test    %eax, %eax
    jnz     .Lterminate
    mov     %edx, (%esp, %edi, 4)
    inc     %edi
    cmp     $4, %edi
    jb      1b

    // Only an encrypted guest gets here. Told that there is no SEV, it would map its memory unencrypted.
    cmp     $cpuid_extended_maximum, %esi
    jne     2f
    cmpl    $cpuid_encryption_leaf, (%esp)
    jb      .Lterminate
2:  cmp     $cpuid_encryption_leaf, %esi
    jne     3f
    testl   $encryption_eax_sev, (%esp)
    jz      .Lterminate

3:  .irp register, eax, ebx, ecx, edx, edi, esi
    pop     %\register
    .endr
    add     $4, %esp
    addl    $cpuid_instruction_length, (%esp)
    iret

.Lterminate:
    mov     $msr_ghcb, %ecx
    mov     $request_termination, %eax              // reason set 0, code 0
    xor     %edx, %edx
    wrmsr
    VMGEXIT
    hlt
    jmp     .Lterminate

// CR3 holds the new tables and EFER.LME is set. Halts unless they map memory encrypted, as every access is while paging
// is off: the bit's position was only the hypervisor's word. Clobbers EAX, ECX and EDX.
    .globl check_encryption_bit_32
check_encryption_bit_32:
    run_address encryption_status, %ecx
    cmpl    $0, (%ecx)
    jne     1f
    ret

1:  rdrand  %eax
    jnc     1b
2:  rdrand  %edx
    jnc     2b
    run_address encryption_check_scratch, %ecx
    mov     %eax, (%ecx)
    mov     %edx, 4(%ecx)

    push    %ebx
    push    %esi
    mov     %cr0, %ebx
    mov     $cr0_paging_alone, %esi
    mov     %esi, %cr0
    cmp     %eax, (%ecx)
    jne     .Lwrong_bit
    cmp     %edx, 4(%ecx)
    jne     .Lwrong_bit
    mov     %ebx, %cr0
    pop     %esi
    pop     %ebx
    ret
.Lwrong_bit:
    hlt
    jmp     .Lwrong_bit

    .data
    .balign 8
vc_gate_table_32:
    .fill   exception_vector_count, 8, 0
vc_gate_table_32_descriptor:
    .word   vc_gate_table_32_descriptor - vc_gate_table_32 - 1
    .long   0
