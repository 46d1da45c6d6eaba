// The packer's two files. This is the only source that is assembled anew for each kernel.

    .section .payload, "a"
    .globl compressed_payload
compressed_payload:
    .incbin "compressed_payload.bin"

    .section .rodata.payload, "a"
    .balign 8
    .globl payload
    .hidden payload, compressed_payload
payload:
    .incbin "payload_description.bin"
