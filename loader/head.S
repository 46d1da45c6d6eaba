// The protected-mode image's two entries. They run wherever the loader put the image, move it to the top of the
// working area so that the kernel can be unpacked below it, and go on in the copy.
#include "loader/assembly_constants.inc"

// A symbol's distance from the start of the image.
#define OFFSET(symbol) ((symbol) - _head)

// Rounds the run address in \output up to the record's load_alignment, but not below link_base.
// Takes the record, and the low and the whole of a scratch register.
.macro find_output output, record, scratch32, scratch
    mov     record_load_alignment(\record), \scratch32
    dec     \scratch32
    add     \scratch, \output
    not     \scratch
    and     \scratch, \output
    mov     $link_base, \scratch32
    cmp     \scratch, \output
    jae     .Lhigh_enough\@
    mov     \scratch, \output
.Lhigh_enough\@:
.endm

// Stores ECX page-table entries at EDI and moves EDI past them: EDX:EAX first, each next one \step higher.
.macro store_entries step
.Lnext_entry\@:
    mov     %eax, (%edi)
    mov     %edx, 4(%edi)
    add     $\step, %eax
    add     $8, %edi
    loop    .Lnext_entry\@
.endm

    .section .head, "ax"

// 32-bit protected mode, paging off, flat segments. ESI = the record. Ends in long_mode_entry.
    .code32
    .globl _head, protected_mode_entry
_head:
protected_mode_entry:
    cld
    cli
    // Only a call tells 32-bit code where it runs, and the record is the only memory known so far.
    lea     record_entry_scratch_word + 4(%esi), %esp
    call    1f
1:  pop     %ebp
    sub     $OFFSET(1b), %ebp                       // EBP = _head

    lea     OFFSET(head_gdt)(%ebp), %eax
    mov     %eax, 2(%eax)
    lgdt    (%eax)
    mov     $selector_data, %eax
    mov     %eax, %ds
    mov     %eax, %es
    mov     %eax, %fs
    mov     %eax, %gs
    mov     %eax, %ss
    lea     OFFSET(head_stack_top)(%ebp), %esp
    lea     OFFSET(2f)(%ebp), %eax
    push    $selector_code_32
    push    %eax
    lret

2:  call    install_vc_vector_32                    // under SEV-ES every CPUID traps
    call    check_cpu_for_long_mode
    test    %eax, %eax
    jnz     .Lunfit_processor

    mov     %ebp, %ebx
    find_output %ebx, %esi, %eax, %eax
    add     record_working_area_size(%esi), %ebx
    sub     $OFFSET(image_end), %ebx                // EBX = the copy

    mov     %cr4, %eax
    or      $cr4_pae, %eax
    mov     %eax, %cr4

    call    encryption_bit_position_32
    xor     %edx, %edx                              // EDX = the high half of every entry
    test    %eax, %eax
    jz      3f
    sub     $32, %eax
    bts     %eax, %edx
    movl    $1, OFFSET(encryption_status)(%ebp)

    // The tables go into the copy's pool, where neither the copying nor the unpacking disturbs them.
3:  add     $OFFSET(head_table_pool), %ebx
    mov     %ebx, %edi
    xor     %eax, %eax
    mov     $entry_tables_size / 4, %ecx
    rep stosl

    mov     %ebx, %edi
    lea     page_size + entry_table_flags(%ebx), %eax
    mov     $1, %ecx
    store_entries page_size
    lea     page_size(%ebx), %edi
    mov     $4, %ecx
    store_entries page_size
    lea     2 * page_size(%ebx), %edi
    mov     $entry_leaf_flags, %eax
    mov     $(4 << 30) / large_page_size, %ecx
    store_entries large_page_size
    mov     %ebx, %cr3

    // A TDX guest starts with the bit set, and a write would trap.
    mov     $msr_efer, %ecx
    rdmsr
    bts     $efer_long_mode_position, %eax
    jc      4f
    wrmsr

    // Hardware virtualisation refuses long mode with the LDTR and TR that some loaders leave.
4:  xor     %eax, %eax
    lldt    %ax
    mov     $selector_task_state, %eax
    ltr     %ax

    call    check_encryption_bit_32

    lea     OFFSET(long_mode_entry)(%ebp), %eax
    push    $selector_code_64
    push    %eax
    mov     $cr0_long_mode, %eax
    mov     %eax, %cr0
    lret

.Lunfit_processor:
    hlt
    jmp     .Lunfit_processor

// 64-bit mode, with the image, the working area, the record and the first MiB identity-mapped. RSI = the record.
// Ends in the copy's relocated_entry.
    .org    long_mode_entry_offset
    .code64
    .globl long_mode_entry
long_mode_entry:
    cld
    cli
    xor     %eax, %eax
    mov     %eax, %ds
    mov     %eax, %es
    mov     %eax, %ss
    mov     %eax, %fs
    mov     %eax, %gs

    lea     _head(%rip), %rbp
    find_output %rbp, %rsi, %eax, %rax              // RBP = output
    mov     record_working_area_size(%rsi), %ebx
    sub     $OFFSET(image_end), %ebx
    add     %rbp, %rbx                              // RBX = the copy
    lea     OFFSET(head_stack_top)(%rbx), %rsp
    mov     %rsi, %r15                              // R15 = the record

    call    prepare_processor
    push    $0
    popf

    // From the top down, since the copy may overlap this image from above. These first bytes of the image are the
    // only ones that it is sure to spare, so the move has to run here.
    mov     $OFFSET(zero_data_start), %ecx
    lea     _head - 8(%rip), %rsi
    add     %rcx, %rsi
    lea     -8(%rbx, %rcx), %rdi
    shr     $3, %ecx
    std
    rep movsq
    cld

    lea     OFFSET(head_gdt_descriptor)(%rbx), %rax
    lea     OFFSET(head_gdt)(%rbx), %rdx
    mov     %rdx, 2(%rax)
    lgdt    (%rax)

    lea     OFFSET(relocated_entry)(%rbx), %rax
    jmp     *%rax

    .org    compressed_payload_offset

    .text

// 64-bit mode, in the image as loaded. RBX = the copy, R15 = the record. Clobbers what a C++ call does.
prepare_processor:
    lea     head_gdt_descriptor(%rip), %rax
    add     %rax, 2(%rax)
    lgdt    (%rax)
    lea     1f(%rip), %rax
    push    $selector_code_64
    push    %rax
    lretq

1:  push    %rbx                                    // aligns the stack
    call    vectors_install_early
    mov     %r15, %rdi
    call    memory_encryption_startup

    mov     %cr4, %rax
    and     $cr4_pae | cr4_machine_check | cr4_la57, %eax
    mov     %rax, %cr4

    mov     %r15, %rdi
    lea     level_switch_table_page(%rip), %rsi
    lea     _head(%rip), %rax
    sub     %rax, %rsi
    add     %rbx, %rsi                              // the copy's page, not this image's
    call    switch_paging_levels
    pop     %rbx
    ret

// 64-bit mode, in the copy. RBP = output, R15 = the record. Ends in the kernel.
relocated_entry:
    lea     zero_data_start(%rip), %rdi
    lea     head_table_pool(%rip), %rcx
    sub     %rdi, %rcx
    shr     $3, %rcx
    xor     %eax, %eax
    rep stosq

    call    vectors_install_boot
    mov     %r15, %rdi
    call    ident_map_setup
    mov     %r15, %rdi
    mov     %rbp, %rsi
    call    boot_extract_main

    mov     %r15, %rsi
    jmp     *%rax

    .data
    .balign 8
head_gdt_descriptor:
    .word   head_gdt_end - head_gdt - 1
    .quad   head_gdt - head_gdt_descriptor          // made absolute at run time
    .balign 8
head_gdt:
    .word   head_gdt_end - head_gdt - 1             // the null slot is the 32-bit entry's LGDT operand
    .long   0
    .word   0
    .org    head_gdt + selector_code_32
    .quad   descriptor_code_32
    .org    head_gdt + selector_code_64
    .quad   descriptor_code_64
    .org    head_gdt + selector_data
    .quad   descriptor_data
    .org    head_gdt + selector_task_state
    .quad   0x0080890000000000, 0                   // an available TSS at 0; nothing ever reads it
head_gdt_end:

    .section .head_stack, "aw", @nobits
    .balign 16
head_stack:
    .skip   head_stack_size
head_stack_top:

    .section .head_tables, "aw", @nobits
    .balign page_size
    .globl head_table_pool
head_table_pool:
    .skip   head_table_pool_size
level_switch_table_page:
    .skip   page_size
