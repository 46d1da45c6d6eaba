// The setup program's entry. It makes the segment what the compiled code expects: CS = DS = ES = SS, the upper half of
// ESP zero, the direction flag clear and the zero-initialised data cleared.
#include "build_settings.hpp"
#include "setup/assembly_constants.inc"

    // For setup.ld.
    .globl header_version_string_offset, image_headers_size, sector_size, compat_list_offset, setup_part_size

    .section .entry, "ax"
    .code16

// Real mode, DS = the setup segment, any CS that reaches this. Ends in setup_main.
    .globl setup_entry
setup_entry:
    mov     %ds, %ax
    mov     %ax, %es
    cld

    mov     %sp, %bx                                // BX = the top of the stack
    mov     %ss, %cx
    cmp     %ax, %cx
    je      .Ltop_chosen

    // The loader's stack is out of reach, so ours goes above the heap, which cannot end before it starts.
    mov     $setup_zero_data_end, %bx
    testb   $heap_end_valid_bit, header_load_options
    jz      1f
    cmp     header_heap_end_offset, %bx
    jae     1f
    mov     header_heap_end_offset, %bx
1:  add     $setup_stack_size, %bx
    jnc     .Ltop_chosen
    xor     %bx, %bx

.Ltop_chosen:
    and     $-4, %bx
    jnz     2f
    mov     $-4, %bx
2:  mov     %ax, %ss                                // holds interrupts off for one instruction
    movzwl  %bx, %esp
    sti

    push    %ds
    push    $3f
    lret

3:  cmpl    $setup_signature_value, setup_signature
    jne     .Lloaded_short

    mov     $setup_zero_data_start, %di
    mov     $setup_zero_data_end, %cx
    sub     %di, %cx
    shr     $2, %cx
    xor     %eax, %eax
    rep stosl
    calll   setup_main

// Nothing beyond the first sectors need be there, so this uses neither the console's code nor the program's data.
.Lloaded_short:
    mov     $.Lshort_text, %si
4:  mov     $video_teletype, %ax
    lodsb
    test    %al, %al
    jz      5f
    mov     $teletype_page_and_colour, %bx
    mov     $1, %cx
    push    %si
    int     $video_services
    pop     %si
    jmp     4b
5:  hlt
    jmp     5b

.Lshort_text:
    .asciz  "\007No setup signature found...\r\n"

    .data
    .balign 4
    .globl setup_heap_start, setup_heap_end, setup_heap_cursor, setup_version_string
setup_heap_start:
    .long   setup_zero_data_end
setup_heap_end:
    .long   setup_zero_data_end
setup_heap_cursor:
    .long   setup_zero_data_end
setup_version_string:
    .asciz  KORVA_VERSION_STRING

    .section .signature, "a"
    .balign 4
    .globl setup_signature
setup_signature:
    .long   setup_signature_value
