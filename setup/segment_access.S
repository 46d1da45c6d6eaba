// Reaching outside the setup segment. All addressing here is 16-bit, so no offset can exceed 0xffff.

// Copies CX bytes from \segment:SI to ES:DI: whole words of four bytes, then the rest. Clobbers CX, SI and DI.
.macro copy_bytes segment
    push    %cx
    shr     $2, %cx
    rep movsl \segment:(%si), %es:(%di)
    pop     %cx
    and     $3, %cx
    rep movsb \segment:(%si), %es:(%di)
.endm

    .text
    .code16

// Real mode. AX = the destination, DX = the source's offset in FS, CX = the count. Clobbers nothing.
    .globl copy_from_fs
copy_from_fs:
    pusha
    mov     %ax, %di
    mov     %dx, %si
    copy_bytes %fs
    popa
    retl

// Real mode. AX = the destination's offset in FS, DX = the source, CX = the count. Clobbers nothing.
    .globl copy_to_fs
copy_to_fs:
    pusha
    push    %es
    push    %fs
    pop     %es
    mov     %ax, %di
    mov     %dx, %si
    copy_bytes %ds
    pop     %es
    popa
    retl

// Real mode. EAX = the segment and offset of a routine that ends in a 16-bit far return. It may change the flags and
// every register but the stack's; of that, only its choice of the interrupt flag lasts.
    .globl call_far_routine
call_far_routine:
    pushal
    push    %ds
    push    %es
    push    %eax
    mov     %sp, %bx
    lcall   *(%bx)
    pop     %eax
    pop     %es
    pop     %ds
    popal
    movzwl  %sp, %esp
    cld
    retl
