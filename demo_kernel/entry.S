// The kernel's entry.
// 64-bit mode, running at its physical address in an identity map. RSI = the boot record. Never returns.
// Only the bytes stored in the ELF file are sure to be mapped, so all that is needed here lies in .data, not in .bss.

    .text
    .globl kernel_entry
kernel_entry:
    pushf
    pop     %r12
    cli
    lea     stack_top(%rip), %rsp
    mov     %rsi, %rbx

    // An address relative to the instruction is physical for now; an absolute one has been relocated, so is virtual.
    lea     kernel_start(%rip), %rbp
    mov     %rbp, %rdi
    movabs  $kernel_start, %rsi
    call    build_page_tables
    mov     %rax, %cr3
    movabs  $at_virtual_address, %rax
    jmp     *%rax

at_virtual_address:
    mov     $stack_top, %rsp
    mov     $bss_start, %rdi
    mov     $kernel_end, %rcx
    sub     %rdi, %rcx
    xor     %eax, %eax
    rep stosb

    mov     %rbx, %rdi
    mov     %rbp, %rsi
    mov     %r12, %rdx
    call    kernel_main

    .data
    .balign 16
    .skip   16384
stack_top:
