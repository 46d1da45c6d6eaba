/* The setup part of the image file, as it lies in its real-mode segment. The image finisher fills in the headers and
   the compat_entry list; all it needs from here is the version string's place, which is left in its header field. */

OUTPUT_FORMAT(elf32-i386)
ENTRY(setup_entry)

SECTIONS {
    .headers 0 : {
        . = 0x20e;
        SHORT(setup_version_string - 0x200)
        . = 0x26c;
    }
    .text 0x26c : { *(.entry) *(.text*) }
    .compat 0x4000 : { QUAD(0) BYTE(0) }
    .data : { *(.rodata* .data*) . = ALIGN(4); LONG(0x5a5aaa55) }
    /DISCARD/ : { *(.note* .comment .eh_frame) }
}
