/* A 64 KiB firmware ROM, as it appears below 1 MiB. */
ENTRY(reset_vector)
SECTIONS {
    .rom 0xf0000 : { *(.rom) }
    /DISCARD/ : { *(*) }
}
