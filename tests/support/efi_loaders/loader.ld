/* An EFI test loader, laid out for objcopy to turn into a PE file. */
ENTRY(efi_main)
SECTIONS {
    . = 0x1000;
    .text : { *(.text* .rodata*) }

    . = ALIGN(0x1000);
    .data : { *(.got.plt .got .data*) }

    . = ALIGN(0x1000);
    .bss : { *(.bss*) }

    /* A file without base relocations is held to need its link address, so here is one block that changes nothing. */
    . = ALIGN(0x1000);
    .reloc : { LONG(0x1000) LONG(12) LONG(0) }

    .relocations : { *(.rel.* .rela.*) }
    ASSERT(SIZEOF(.relocations) == 0, "An EFI test loader may have no addresses in its static data")

    /DISCARD/ : { *(.note* .comment .eh_frame .interp .dyn* .hash .gnu.hash) }
}
