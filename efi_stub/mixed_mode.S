// Mixed mode: the stub's 64-bit code on 32-bit firmware. The processor enters long mode once, and leaves it again for
// the length of every firmware call. The firmware's interrupt table cannot serve long mode, so interrupts are off
// there. Everything lies below 4 GiB and is identity-mapped.
#include "efi_stub/assembly_constants.inc"

// The parts of mixed_mode_page_tables.
    .equ    directories, 0
    .equ    pointer_table, 4 * page_size
    .equ    level4_table, 5 * page_size

// Also leaves long mode. Clobbers EAX.
.macro turn_paging_off
    mov     %cr0, %eax
    and     $cr0_without_paging, %eax
    mov     %eax, %cr0
.endm

    .text

// 32-bit protected mode, flat segments, the zero-initialised data cleared. EBX = the record or 0; at the stack pointer,
// the image handle and the system table. Ends in efi_stub_entry.
    .code32
    .globl mixed_mode_start_32
mixed_mode_start_32:
    mov     %esp, %ebp
    call    .Lanchor
.Lanchor:
    pop     %edx                                    // EDX = .Lanchor, until the tables are loaded

    // The firmware's descriptors keep their selectors in a copy on the stack; one for 64-bit code follows them.
    lea     firmware_gdt_register - .Lanchor(%edx), %esi
    sgdt    (%esi)
    movzwl  (%esi), %ecx
    inc     %ecx
    and     $-8, %ecx                               // ECX = the size of the copy, and so the new selector
    mov     2(%esi), %esi
    // Room for the descriptor as well as the copy: rounding down to 16 gains fewer than 8 bytes at some alignments,
    // and the descriptor would then lie on the arguments.
    sub     %ecx, %esp
    sub     $8, %esp
    and     $-16, %esp
    mov     %esp, %edi

    // One operand for LGDT at ESP + 2 and for the far jump at ESP + 4, whose offset replaces the table's address.
    push    %ecx
    push    %edi
    lea     7(%ecx), %eax
    shl     $16, %eax
    push    %eax

    cld
    rep movsb
    movl    $mixed_code_low, (%edi)
    movl    $mixed_code_high, 4(%edi)
    lgdt    2(%esp)
    lea     mixed_mode_start_64 - .Lanchor(%edx), %eax
    mov     %eax, 4(%esp)

    movb    $0, native_firmware_flag - .Lanchor(%edx)
    lea     firmware_far_pointer - .Lanchor(%edx), %eax
    add     %eax, (%eax)
    mov     %cs, 4(%eax)

    turn_paging_off
    lea     mixed_mode_page_tables - .Lanchor(%edx), %edi
    mov     $mixed_leaf_flags, %eax
1:  mov     %eax, (%edi)
    add     $8, %edi
    add     $large_page_size, %eax
    jnc     1b                                      // EDI = the pointer table

    lea     directories - pointer_table + mixed_table_flags(%edi), %eax
    .irp    offset, 0, 8, 16, 24
    mov     %eax, \offset(%edi)
    add     $page_size, %eax
    .endr                                           // EAX = the entry for the pointer table
    add     $level4_table - pointer_table, %edi
    mov     %eax, (%edi)
    mov     %edi, %cr3

    call    enable_long_mode_32
    ljmp    *4(%esp)

    // The upper half of a register is undefined after 32-bit code.
    .code64
mixed_mode_start_64:
    mov     %ebp, %ebp
    mov     (%rbp), %edi
    mov     4(%rbp), %esi
    mov     %ebx, %edx
    and     $-16, %esp
    call    efi_stub_entry

// 32-bit protected mode, paging off, CR3 = mixed_mode_page_tables. Returns in compatibility mode with interrupts off.
// Clobbers EAX, ECX and EDX.
    .code32
enable_long_mode_32:
    mov     %cr4, %eax
    or      $cr4_pae, %eax
    mov     %eax, %cr4
    mov     $msr_efer, %ecx
    rdmsr
    or      $efer_long_mode, %eax
    wrmsr
    cli
    mov     %cr0, %eax
    or      $cr0_paging, %eax
    mov     %eax, %cr0
    ret

// The frame of call_firmware_32: the stub's descriptor-table register, six saved registers, the return address, and
// the three arguments that came on the stack.
    .equ    frame_gdt_register, 0
    .equ    frame_saved_registers, 16
    .equ    frame_arguments, frame_saved_registers + 7 * 8

// 64-bit mode, called as runtime/hardware.hpp declares it. EDI = the function; ESI, EDX, ECX, R8D, R9D and three stack
// slots = its eight words. Returns its result in EAX. Clobbers what a C++ call does.
    .code64
    .globl call_firmware_32
call_firmware_32:
    // Only the low halves of the first eight registers outlast 32-bit code.
    push    %rbp
    push    %rbx
    push    %r12
    push    %r13
    push    %r14
    push    %r15
    sub     $frame_saved_registers, %rsp
    mov     %esp, %ebp
    mov     %r8d, %eax
    mov     %r9d, %ebx

    // The firmware runs on its own descriptor table. Exit does not come back, and then the stack, with the stub's table
    // on it, is soon overwritten.
    sgdt    frame_gdt_register(%rsp)
    lgdt    firmware_gdt_register(%rip)
    lcall   *firmware_far_pointer(%rip)
firmware_call_returned:
    lea     frame_saved_registers(%rbp), %esp       // as a 32-bit result, for the upper halves are undefined
    pop     %r15
    pop     %r14
    pop     %r13
    pop     %r12
    pop     %rbx
    pop     %rbp
    ret

// Compatibility mode, from the far call above. EDI = the function; ESI, EDX, ECX, EAX, EBX = its first five words;
// EBP = the frame. Returns the result in EAX; keeps only EBP. The far return address leaves the stack aligned to 16
// bytes, as UEFI asks, and the eight words keep it so.
    .code32
firmware_call_gate_32:
    push    frame_arguments + 16(%ebp)
    push    frame_arguments + 8(%ebp)
    push    frame_arguments(%ebp)
    push    %ebx
    push    %eax
    push    %ecx
    push    %edx
    push    %esi

    turn_paging_off
    mov     $msr_efer, %ecx
    rdmsr
    and     $~efer_long_mode, %eax
    wrmsr

    call    *%edi

    mov     %eax, %ebx
    call    enable_long_mode_32
    mov     %ebx, %eax
    add     $8 * 4, %esp
    lgdt    frame_gdt_register(%ebp)
    lret

    .data
    .balign 4
firmware_far_pointer:
    .long   firmware_call_gate_32 - .               // made absolute at run time
    .word   0
// Stored by 32-bit code and loaded by 64-bit code, which reads four more bytes.
firmware_gdt_register:
    .word   0
    .quad   0

    .bss
    .balign page_size
mixed_mode_page_tables:
    .skip   level4_table + page_size
