// The guest half of direct_loader: from reset to the entry that the launch block names. Its selectors differ from the
// image's and it leaves no stack, so that an image that relies on either fails.
#include "loader/assembly_constants.inc"
#include "tests/support/direct_loader/assembly_constants.inc"

#define DATA    0x20
#define CODE_32 0x28
#define CODE_64 0x30

    .section .rom, "ax"
    .code16
rom_start:
    cli
    lgdtl   %cs:gdt_descriptor - rom_start
    mov     $1, %eax
    mov     %eax, %cr0
    ljmpl   $CODE_32, $protected_mode

    .code32
protected_mode:
    mov     $DATA, %eax
    mov     %eax, %ds
    mov     %eax, %es
    mov     %eax, %ss
    xor     %esp, %esp
    // As firmware does, have the local APIC deliver NMIs.
    movl    $0x1ff, 0xfee000f0
    movl    $0x400, 0xfee00360

    mov     launch_cr3, %eax
    test    %eax, %eax
    jnz     1f
    mov     launch_record, %esi
    jmp     *launch_entry

1:  mov     %eax, %cr3
    mov     launch_cr4, %eax
    mov     %eax, %cr4
    mov     $msr_efer, %ecx
    rdmsr
    or      $efer_long_mode, %eax
    wrmsr
    mov     %cr0, %eax
    bts     $cr0_paging_position, %eax
    mov     %eax, %cr0
    ljmp    $CODE_64, $long_mode

    .code64
long_mode:
    mov     launch_record, %rsi
    jmp     *launch_entry

    .balign 8
gdt:
    .org    gdt + DATA
    .quad   descriptor_data, descriptor_code_32, descriptor_code_64
gdt_descriptor:
    .word   gdt_descriptor - gdt - 1
    .long   gdt

    .org    0xfff0
    .code16
    .globl reset_vector
reset_vector:
    ljmp    $0xf000, $0
    .org    0x10000
