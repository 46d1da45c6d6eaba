/* The layout that every kernel needs: linked at 0xffffffff81000000, loaded at 0x1000000, code and data in separate
   2 MiB-aligned segments, and an entry point given as a load address. */

window_base = 0xffffffff80000000;
ENTRY(kernel_entry_load_address)

PHDRS {
    code PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS {
    . = window_base + 0x1000000;
    .text : AT(ADDR(.text) - window_base) {
        kernel_start = .;
        *(.text*)
    } :code
    .rodata : { *(.rodata*) }

    . = ALIGN(0x200000);
    .data : AT(ADDR(.data) - window_base) {
        known_words_start = .;
        KEEP(*(SORT(.known_words*)))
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
