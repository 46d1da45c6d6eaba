// The 32-bit entry's hooks on a machine without memory encryption.
    .text
    .code32
    .globl install_vc_vector_32, encryption_bit_position_32, check_encryption_bit_32
encryption_bit_position_32:
    xor     %eax, %eax
install_vc_vector_32:
check_encryption_bit_32:
    ret
