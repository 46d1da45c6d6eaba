// The 32-bit entry's test of the processor. It runs before any C++ can.
#include "loader/assembly_constants.inc"

// Goes to \otherwise unless the vendor name from CPUID leaf 0 is \vendor's.
.macro expect_vendor vendor, otherwise
    cmp     $\vendor\()_ebx, %ebx
    jne     \otherwise
    cmp     $\vendor\()_edx, %edx
    jne     \otherwise
    cmp     $\vendor\()_ecx, %ecx
    jne     \otherwise
.endm

.macro read_leaf leaf
    mov     $\leaf, %eax
    xor     %ecx, %ecx
    cpuid
.endm

// Goes to \otherwise unless EDX has every bit of \features.
.macro expect_features features, otherwise
    not     %edx
    test    $\features, %edx
    jnz     \otherwise
.endm

// 32-bit protected mode. Returns EAX = 0 when the processor can run the 64-bit code, else 1.
// Clobbers EBX, ECX, EDX and EDI.
    .text
    .code32
    .globl check_cpu_for_long_mode
check_cpu_for_long_mode:
    pushf
    push    $0
    popf
    xor     %edi, %edi                      // EDI = 1 while the AMD repair is still to be tried

    read_leaf 0
    test    %eax, %eax
    jz      .Lunfit
    expect_vendor amd, .Lnot_amd
    inc     %edi
    jmp     .Lcheck_features

.Lnot_amd:
    expect_vendor intel, .Lcheck_features
    // Firmware may have hidden execute-disable; the switch exists from family 6, model 0x0d on.
    read_leaf 1
    mov     %eax, %ecx
    and     $0x0ff00f00, %eax               // extended family and family
    cmp     $6 << 8, %eax
    jb      .Lcheck_features
    ja      .Lallow_execute_disable
    and     $0x000f00f0, %ecx               // extended model and model
    cmp     $0x0d << 4, %ecx
    jb      .Lcheck_features
.Lallow_execute_disable:
    mov     $msr_misc_enable, %ecx
    rdmsr
    test    $execute_disable_off_high, %edx
    jz      .Lcheck_features
    and     $~execute_disable_off_high, %edx
    wrmsr

.Lcheck_features:
    read_leaf 1
    expect_features required_base_features, .Lunfit
    read_leaf cpuid_extended_maximum
    cmp     $cpuid_extended_features, %eax
    jb      .Lunfit
    read_leaf cpuid_extended_features
    expect_features required_extended_features, .Lunfit
.Lcheck_sse:
    read_leaf 1
    expect_features required_sse_features, .Lno_sse
    xor     %eax, %eax
    popf
    ret

.Lno_sse:
    dec     %edi
    js      .Lunfit
    mov     $msr_amd_hwcr, %ecx
    rdmsr
    and     $~hwcr_sse_disable, %eax
    wrmsr
    jmp     .Lcheck_sse

.Lunfit:
    mov     $1, %eax
    popf
    ret
