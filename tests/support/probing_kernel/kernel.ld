/* As demo_kernel/kernel.ld, but the entry has a segment of its own. That makes two executable ranges, and code runs in
   both before the kernel leaves the firmware's page tables. */

window_base = 0xffffffff80000000;
ENTRY(kernel_entry_load_address)

PHDRS {
    code PT_LOAD FLAGS(5);
    entry PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS {
    . = window_base + 0x1000000;
    .text : AT(ADDR(.text) - window_base) {
        kernel_start = .;
        *(EXCLUDE_FILE(*entry.S.o) .text*) *(.rodata*)
    } :code

    . = ALIGN(0x200000);
    .entry : AT(ADDR(.entry) - window_base) { *(.text) } :entry

    . = ALIGN(0x200000);
    .data : AT(ADDR(.data) - window_base) {
        known_words_start = .;
        KEEP(*(.known_words))
        known_words_end = .;
        *(.data*)
    } :data
    .bss : {
        bss_start = .;
        *(.bss*)
        kernel_end = .;
    }

    /DISCARD/ : { *(.note* .comment .eh_frame) }
}

kernel_entry_load_address = ABSOLUTE(kernel_entry) - window_base;
