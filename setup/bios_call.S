// The one place where the setup program's compiled code enters the BIOS.
#include "setup/assembly_constants.inc"

    .text
    .code16

// Real mode. AL = the interrupt, DX = the input block, ECX = the output block or 0; the two may be the same.
// Clobbers nothing, whatever the BIOS does to registers and flags.
    .globl bios_interrupt_call
bios_interrupt_call:
    pushfl
    push    %fs
    push    %gs
    pushal
    push    %cx

    // INT takes its number from the instruction only. The jump makes the processor fetch that afresh.
    cmp     %al, .Linterrupt + 1
    je      1f
    mov     %al, .Linterrupt + 1
    jmp     1f

1:  sub     $register_block_size, %sp
    mov     %dx, %si
    mov     %sp, %di
    mov     $register_block_size / 4, %cx
    rep movsl
    popal
    pop     %gs
    pop     %fs
    pop     %es
    pop     %ds
    popfl

.Linterrupt:
    int     $video_services

    pushfl
    push    %ds
    push    %es
    push    %fs
    push    %gs
    pushal
    cld
    movzwl  %sp, %esp
    mov     %cs, %ax
    mov     %ax, %ds
    mov     %ax, %es

    mov     %sp, %si
    mov     register_block_size(%si), %di
    test    %di, %di
    jz      2f
    mov     $register_block_size / 4, %cx
    rep movsl

2:  add     $register_block_size + 2, %sp
    popal
    pop     %gs
    pop     %fs
    popfl
    retl
