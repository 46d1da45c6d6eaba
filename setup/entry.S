// The setup entry that the header names. It halts.
#include "build_settings.hpp"

    .section .entry, "ax"
    .code16
    .globl setup_entry
setup_entry:
    hlt
    jmp     setup_entry

    .data
    .globl setup_version_string
setup_version_string:
    .asciz  KORVA_VERSION_STRING
