/* The protected-mode image. It is linked at 0 as a position-independent executable and never relocated, so the link
   fails on anything that would need a loader or a runtime. */

ENTRY(protected_mode_entry)
EXTERN(pe_entry_point compat_ia32_start handover_start_32 image_info)

PHDRS {
    code PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS {
    . = 0;
    .head : { KEEP(*(.head)) } :code
    /* The kernel may be unpacked over everything up to here. */
    .payload : { KEEP(*(.payload)) }

    .text : ALIGN(64) {
        code_start = .;
        /* The unpacking's inner loops come first and everything that executes CPUID or touches a port comes last, so
           that a debugger's breakpoints on the latter do not slow the pages of the former. */
        *:huf_decompress*(.text*)
        *:zstd_decompress_block*(.text*)
        *:entropy_common*(.text*)
        *:fse_decompress*(.text*)
        *:xxhash*(.text*)
        *:memory.cpp.o(.text*)
        *:c_names.cpp.o(.text*)
        *:unpack.cpp.o(.text*)
        *(EXCLUDE_FILE(*:hardware* *:zstd_decompress.* *.S.o) .text*)
        *(.text*)
    }
    .rodata : { *(.rodata*) }

    .sbat : ALIGN(0x1000) { sbat_start = .; KEEP(*(.sbat)) }

    .data : ALIGN(0x1000) {
        data_start = .;
        *(.data*)
        data_end = .;
    } :data

    .bss : ALIGN(0x1000) {
        zero_data_start = .;
        *(.head_stack)
        *(SORT_BY_ALIGNMENT(.bss*))
        *(.head_tables)
        image_end = .;
    }

    .rela.dyn : { *(.rela.*) } :NONE
    .got : { *(.got) *(.igot*) *(.plt*) *(.iplt) }
    .init_array : { KEEP(*(.init_array* .fini_array* .preinit_array* .ctors* .dtors*)) }
    .tdata : { *(.tdata* .tbss*) }

    /DISCARD/ : { *(.got.plt .dynamic .dynsym .dynstr .hash .gnu.hash .gnu.version* .interp .eh_frame* .note* .comment) }
}

ASSERT(SIZEOF(.rela.dyn) == 0, "static data holds an address, which would need a relocation")
ASSERT(SIZEOF(.got) == 0, "the code reaches a symbol through an offset table, which would need a relocation")
ASSERT(SIZEOF(.init_array) == 0, "a global has a constructor or destructor, which nothing would run")
ASSERT(SIZEOF(.tdata) == 0, "the image has no thread-local storage")
ASSERT(data_start - sbat_start == 0x1000, "the SBAT text must fit into one page")
ASSERT(handover_start_64 == handover_start_32 + 0x200, "the 64-bit handover entry must lie 0x200 after the 32-bit one")
