// Finds the parts and the length of an x86 instruction, without asking what it means. Usable once
// `decoder_tables_init` has run.
//
// Decoding goes in stages, each of which runs only once. They return 0, `error_no_data` when the bytes end before the
// instruction does, or `error_invalid` when the opcode does not go with its VEX, EVEX or XOP prefix or lacks one. After
// a failure the record is only partly filled.
#pragma once

#include "runtime/types.hpp"

namespace korva {

constexpr i32 maximum_instruction_length = 15;

// The modes of `parse_whole_instruction`. Any other value means 32-bit code too.
constexpr i32 decode_32_bit_code = 0;
constexpr i32 decode_64_bit_code = 1;
constexpr i32 decode_own_code = 2;

struct decoded_part {
    union {
        i32 value;
        u8 bytes[4];
    };
    bool done;
    u8 byte_count;
};

struct decoded_instruction {
    // Up to four different prefixes in the order met, but `bytes[3]` is always the last one. Repeats are counted.
    decoded_part legacy_prefixes;
    decoded_part rex_prefix;
    // VEX, EVEX or XOP. In every form `bytes[2]` holds W and pp.
    decoded_part vex_prefix;
    // With its escape bytes: 0f a2 has the value 0xa20f.
    decoded_part opcode;
    decoded_part modrm;
    decoded_part sib;
    // This and `immediate1` are sign-extended.
    decoded_part displacement;
    decoded_part immediate1;
    // The high half of an 8-byte immediate, a far pointer's selector or the nesting level of ENTER.
    decoded_part immediate2;
    i32 emulation_prefix_length;
    u32 attributes;
    u8 operand_size;
    u8 address_size;
    u8 length;
    bool long_mode;
    const u8* buffer_start;
    const u8* buffer_end;
    const u8* cursor;
};

// Reads no more than `length` bytes, and never more than an instruction can have.
[[nodiscard]] int parse_whole_instruction(decoded_instruction& instruction, const u8* buffer, i32 length, i32 mode);

// Starts a decode that goes stage by stage.
void decoder_reset(decoded_instruction& instruction, const u8* buffer, i32 length, bool long_mode);

// Each of these first runs the stages before it.
[[nodiscard]] int ensure_prefixes(decoded_instruction& instruction);
[[nodiscard]] int ensure_opcode(decoded_instruction& instruction);
[[nodiscard]] int parse_modrm_byte(decoded_instruction& instruction);
[[nodiscard]] int parse_sib_byte(decoded_instruction& instruction);
[[nodiscard]] int parse_displacement(decoded_instruction& instruction);
[[nodiscard]] int ensure_immediates(decoded_instruction& instruction);
[[nodiscard]] int decoded_length(decoded_instruction& instruction);

// The bare stages, for a record that has come exactly as far as the stage before.
[[nodiscard]] int parse_prefix_bytes(decoded_instruction& instruction);
[[nodiscard]] int parse_opcode_bytes(decoded_instruction& instruction);
[[nodiscard]] int parse_immediates(decoded_instruction& instruction);

// These run the stages that they need.
bool carries_rep_prefix(decoded_instruction& instruction);
bool modrm_is_rip_relative(decoded_instruction& instruction);

} // namespace korva
