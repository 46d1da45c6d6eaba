/* The setup part of the image file, as it lies in its real-mode segment. The image finisher fills in the headers and
   the compat_entry list; all it needs from here is the version string's place, which is left in its header field.
   The offsets come from C++, through entry.S. */

OUTPUT_FORMAT(elf32-i386)
ENTRY(setup_entry)

SECTIONS {
    .headers 0 : {
        . = header_version_string_offset;
        SHORT(setup_version_string - sector_size)
        . = image_headers_size;
    }
    .text : { KEEP(*(.entry)) *(.text*) }
    ASSERT(. <= compat_list_offset, "the setup program's code must end below the compat_entry list")

    .compat compat_list_offset : { QUAD(0) BYTE(0) }
    .data : { *(.rodata*) *(.data .data._Z* .data.rel*) KEEP(*(.signature)) }
    ASSERT(. <= setup_part_size, "the setup program's data must fit into the setup part")

    /* With the zeros that only the protected-mode image needs in its initialised data (INITIALISED_DATA). */
    .bss (NOLOAD) : ALIGN(4) {
        setup_zero_data_start = .;
        *(.data.early .bss*)
        . = ALIGN(4);
        setup_zero_data_end = .;
    }

    .unplaced : { *(.data*) KEEP(*(.init_array* .ctors*)) }
    /DISCARD/ : { *(.note* .comment .eh_frame) }
}

ASSERT(setup_entry == image_headers_size, "the setup entry must follow the headers")
ASSERT(SIZEOF(.unplaced) == 0, "the setup program has data behind its signature, or a constructor that nothing would run")
