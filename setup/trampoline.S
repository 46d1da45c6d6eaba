// The step from real mode to 32-bit protected mode.
#include "setup/assembly_constants.inc"

    .text

// Real mode, with setup_descriptor_table loaded. EAX = the entry address, EDX = the record's linear address.
// Ends at the entry with flat segments, ESI = the record, and EBX, ECX, EDX, EBP and EDI zero.
    .code16
    .globl pm32_trampoline
pm32_trampoline:
    mov     %edx, %esi
    mov     %cs, %bx
    movzwl  %bx, %ebx
    shl     $4, %ebx                                // EBX = the setup segment's linear address

    // The new code segment starts at 0. The short jump makes the processor fetch the far one afresh.
    add     %ebx, .Lflat_half - 6
    jmp     1f

1:  mov     $setup_selector_data, %cx
    mov     $setup_selector_task_state, %di
    mov     %cr0, %edx
    or      $cr0_protection, %edx
    mov     %edx, %cr0
    ljmpl   $setup_selector_code, $.Lflat_half      // ends with its offset and its selector, 6 bytes

    .code32
.Lflat_half:
    mov     %ecx, %ds
    mov     %ecx, %es
    mov     %ecx, %fs
    mov     %ecx, %gs
    mov     %ecx, %ss
    add     %ebx, %esp

    // Hardware virtualisation refuses protected mode with the TR and LDTR that real mode leaves.
    ltr     %di
    xor     %ebx, %ebx
    xor     %ecx, %ecx
    xor     %edx, %edx
    xor     %ebp, %ebp
    xor     %edi, %edi
    lldt    %cx
    jmp     *%eax
