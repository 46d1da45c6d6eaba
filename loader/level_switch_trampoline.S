// The code that changes the paging depth. CR4.LA57 can change only with paging off, and paging can be off only outside
// 64-bit mode, so it is never run from here but from a copy below 4 GiB (see install_trampoline).
#include "loader/assembly_constants.inc"

// 64-bit mode, identity-mapped, with 32-bit and 64-bit code descriptors at the selectors of head_gdt.
// RDI = the new top-level table, below 4 GiB. Returns at the other depth. Clobbers RAX, RCX and RDX.
    .section .rodata.level_switch_trampoline, "a"
    .balign 8
    .code64
    .globl level_switch_trampoline
level_switch_trampoline:
    // 32-bit code keeps only the low halves of the first eight registers.
    push    %rbx
    push    %rbp
    push    %r12
    push    %r13
    push    %r14
    push    %r15
    mov     %rsp, %rbx
    shr     $32, %rbx

    lea     .Lcompatibility_mode(%rip), %rax
    push    $selector_code_32
    push    %rax
    lretq

.Llong_mode_again:
    shl     $32, %rbx
    or      %rbx, %rsp
    pop     %r15
    pop     %r14
    pop     %r13
    pop     %r12
    pop     %rbp
    pop     %rbx
    ret

    // No memory is touched from here on: the stack may lie above 4 GiB, and no exception could be served.
    .code32
.Lcompatibility_mode:
    mov     %cr0, %eax
    btr     $cr0_paging_position, %eax
    mov     %eax, %cr0
    mov     %edi, %cr3

    // No needless write, which would trap in a TDX guest.
    mov     $msr_efer, %ecx
    rdmsr
    bts     $efer_long_mode_position, %eax
    jc      1f
    wrmsr

1:  mov     %cr4, %eax
    btc     $cr4_la57_position, %eax
    mov     %eax, %cr4
    mov     %cr0, %eax
    bts     $cr0_paging_position, %eax
    mov     %eax, %cr0

    ljmp    $selector_code_64, $.Llong_mode_again - level_switch_trampoline
.Lafter_far_jump:

    .org    level_switch_trampoline + trampoline_code_size
    .word   .Lafter_far_jump - 6 - level_switch_trampoline  // jump_operand_offset: the jump ends in a u32 and a u16
    .org    level_switch_trampoline + trampoline_size
