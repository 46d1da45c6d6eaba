// call_on_stack(argument, function, stack_top): 64-bit mode, System V convention. Calls function(argument) on the
// stack that ends at the 16-byte aligned stack_top, and returns on the caller's.
    .text
    .globl call_on_stack
call_on_stack:
    .cfi_startproc
    push    %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    mov     %rsp, %rbp
    .cfi_def_cfa_register %rbp
    mov     %rdx, %rsp
    call    *%rsi
    leave
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
