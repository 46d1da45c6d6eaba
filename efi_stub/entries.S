// The four ways into the EFI stub; all end in efi_stub_entry. The firmware's PE loader clears the zero-initialised
// data for two of them. A loader that uses the handover entries has only copied the file, so those clear it themselves.
#include "efi_stub/assembly_constants.inc"

    .text

// 32-bit protected mode, flat segments. On the stack (cdecl): image handle, system table, record. Never returns.
    .code32
    .globl handover_start_32
handover_start_32:
    call    1f
1:  pop     %ebx
    lea     zero_data_start - 1b(%ebx), %edi
    lea     head_table_pool - 1b(%ebx), %ecx
    sub     %edi, %ecx
    shr     $2, %ecx
    xor     %eax, %eax
    cld
    rep stosl

    add     $4, %esp                                // the return address
    mov     8(%esp), %ebx
    jmp     mixed_mode_start_32

// As above, called by 32-bit firmware with only the image handle and the system table. Returns, with every register
// that cdecl preserves, only when the processor has no long mode.
    .globl compat_ia32_start
compat_ia32_start:
    push    %ebx
    mov     $cpuid_extended_features, %eax
    cpuid
    pop     %ebx
    test    $feature_long_mode, %edx
    jz      1f

    add     $4, %esp                                // the return address
    xor     %ebx, %ebx
    jmp     mixed_mode_start_32

1:  mov     $EFI_UNSUPPORTED_32, %eax
    ret

// 64-bit mode, called by the firmware. RCX = image handle, RDX = system table. Never returns.
    .code64
    .globl pe_entry_point
pe_entry_point:
    mov     %rcx, %rdi
    mov     %rdx, %rsi
    xor     %edx, %edx
    and     $-16, %rsp
    call    efi_stub_entry

// 64-bit mode, with the stack aligned in any way. RDI = image handle, RSI = system table, RDX = the record or 0.
// Never returns.
handover_start_64_body:
    and     $-16, %rsp
    mov     %rdi, %r12
    mov     %rsi, %r13
    mov     %rdx, %r14

    cld
    lea     zero_data_start(%rip), %rdi
    xor     %esi, %esi
    lea     head_table_pool(%rip), %rdx
    sub     %rdi, %rdx
    call    memset

    mov     %r12, %rdi
    mov     %r13, %rsi
    mov     %r14, %rdx
    call    efi_stub_entry

// The boot protocol names only the 32-bit entry; loaders find this one by its distance.
    .org    handover_start_32 + 0x200
    .globl handover_start_64
handover_start_64:
    jmp     handover_start_64_body
