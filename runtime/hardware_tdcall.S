// The seam's gates into the TDX module. All run in 64-bit mode and are called as C++ functions are: RDI = the leaf,
// RSI = a tdcall_registers record, the status back in RAX.
#include "runtime/assembly_constants.inc"

#define TDCALL .byte 0x66, 0x0f, 0x01, 0xcc
#define MODULE_REGISTERS rcx, rdx, r8, r9, r10, r11

// In a section of its own, so that the link drops a gate that nothing calls.
.macro gate name
    .section .text.\name, "ax"
    .globl \name
\name:
    mov     %rdi, %rax
.endm

.macro load_registers registers:vararg
    .irp register, \registers
    mov     tdcall_\register(%rsi), %\register
    .endr
.endm

.macro store_registers registers:vararg
    .irp register, \registers
    mov     %\register, tdcall_\register(%rsi)
    .endr
.endm

    .code64

gate tdcall_gate
    load_registers MODULE_REGISTERS
    TDCALL
    ret

gate tdcall_gate_out
    load_registers MODULE_REGISTERS
    TDCALL
    store_registers MODULE_REGISTERS
    ret

// The VMM may leave anything in the registers that it is shown. None of it is to reach the caller, not even to be used
// speculatively, except through the record.
gate tdvmcall_gate
    .irp register, rbx, r12, r13, r14, r15, rsi
    push    %\register
    .endr
    load_registers MODULE_REGISTERS, r12, r13, r14, r15, rbx, rdi, rsi
    TDCALL
    xchg    %rsi, (%rsp)
    popq    tdcall_rsi(%rsi)
    store_registers r12, r13, r14, r15, rbx, rdi, MODULE_REGISTERS
    .irp register, ecx, edx, r8d, r9d, r10d, r11d, r12d, r13d, r14d, r15d, ebx, edi
    xor     %\register, %\register
    .endr
    .irp register, r15, r14, r13, r12, rbx
    pop     %\register
    .endr
    ret
