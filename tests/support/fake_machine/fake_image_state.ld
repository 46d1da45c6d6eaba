/* Gathers the variables of the image's code in a host test, so that they can all be set back between cases. The
   initialised data goes first: an output section that began with zeroed data would change its type on the way. */
SECTIONS {
    .image_variables : ALIGN(8) {
        image_variables_start = .;
        *libtested_code.a:*(.data .data.*)
        *libtested_code.a:*(.bss .bss.*)
        . = ALIGN(8);
        image_variables_end = .;
    }
} INSERT BEFORE .data;
