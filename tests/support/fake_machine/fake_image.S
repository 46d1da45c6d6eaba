// Stands in for what the linker script and the packer give the image. It is all writable, so that a test can put a
// payload in (see fake_image.hpp).
#include "loader/assembly_constants.inc"
#include "tests/support/fake_machine/assembly_constants.inc"

    .bss
    .balign page_size
    .globl _head, compressed_payload, payload, data_start, zero_data_start, head_table_pool, image_end
_head:
    .skip   compressed_payload_offset
compressed_payload:
    .skip   fake_payload_capacity
    .balign 8
payload:
    .skip   payload_description_size
    .balign page_size
data_start:
    .skip   page_size
zero_data_start:
    .skip   page_size
head_table_pool:
    .skip   head_table_pool_size + page_size
image_end:
