// The entries that the headers name for UEFI firmware. They halt.
    .text
    .globl pe_entry_point, compat_ia32_start, handover_start_32, handover_start_64
handover_start_32:
compat_ia32_start:
1:  hlt
    jmp     1b
    .org    handover_start_32 + 0x200
handover_start_64:
pe_entry_point:
1:  hlt
    jmp     1b
