/* Gathers the variables of the image's code in a host test, so that they can all be set back between cases. */
SECTIONS {
    .image_variables : ALIGN(8) {
        image_variables_start = .;
        *libtested_code.a:*(.data .data.* .bss .bss.*)
        . = ALIGN(8);
        image_variables_end = .;
    }
} INSERT BEFORE .data;
