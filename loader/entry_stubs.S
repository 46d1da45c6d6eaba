// The exception entries. Each builds a saved_register_frame, calls its handler with the frame and the error code, and
// resumes with whatever the handler left in the frame.
#include "loader/assembly_constants.inc"

// 64-bit mode, entered through a gate of early_vector_table. Clobbers nothing.
.macro entry_stub name, handler, has_error_code=1
    .globl \name
\name:
    .if !\has_error_code
    push    $0
    .endif
    .irp register, rdi, rsi, rdx, rcx, rax, r8, r9, r10, r11, rbx, rbp, r12, r13, r14, r15
    push    %\register
    .endr
    mov     %rsp, %rdi
    mov     frame_error_code(%rsp), %rsi
    call    \handler
    jmp     resume_from_frame
.endm

    .text
    .code64
    entry_stub page_fault_entry_stub, on_page_fault_early
    entry_stub nmi_entry_stub, nmi_count_spurious, has_error_code=0
    entry_stub vc_entry_stub_early, vc_early_handler
    entry_stub vc_entry_stub_main, vc_main_handler

resume_from_frame:
    .irp register, r15, r14, r13, r12, rbp, rbx, r11, r10, r9, r8, rax, rcx, rdx, rsi, rdi
    pop     %\register
    .endr
    add     $8, %rsp
    iretq
