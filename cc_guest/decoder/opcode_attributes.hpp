// The attribute word: all that the decoder knows about an opcode. Constants only, so usable anywhere.
#pragma once

#include "runtime/types.hpp"

namespace korva {

enum class prefix_type : u8 {
    none,
    operand_size,
    rep,
    repne,
    lock,
    segment_cs,
    segment_ds,
    segment_es,
    segment_fs,
    segment_gs,
    segment_ss,
    address_size, // the last of the legacy prefixes
    rex,
    vex2,
    vex3,
    evex,
    rex2,
    xop,
};

enum class immediate_type : u8 {
    none,
    byte,
    word,
    doubleword,
    quadword,
    far_pointer,
    up_to_doubleword, // of the operand's size, but 4 bytes for an 8-byte operand
    operand_sized,
};

// An escape id is the number that VEX and EVEX prefixes give to the same map.
constexpr u8 map_one_byte = 0;
constexpr u8 map_0f = 1;
constexpr u8 map_0f38 = 2;
constexpr u8 map_0f3a = 3;
constexpr u8 first_xop_map = 8;
constexpr u8 map_limit = 32;
constexpr u8 group_limit = 32;

// A prefix index picks a map's column: 0 for no prefix, then 66, F3 and F2, as the pp field of a VEX prefix does.
constexpr u8 prefix_index_66 = 1;
constexpr u8 prefix_index_limit = 4;

constexpr unsigned escape_id_shift = 5;
constexpr unsigned group_id_shift = 7;
constexpr unsigned immediate_kind_shift = 12;
constexpr u32 prefix_kind_bits = 0x1f;
constexpr u32 escape_id_bits = 0x3 << escape_id_shift;
constexpr u32 group_id_bits = 0x1f << group_id_shift;
constexpr u32 immediate_kind_bits = 0x7 << immediate_kind_shift;

constexpr u32 has_modrm = bit(15);
constexpr u32 default_64 = bit(16); // the operand size is 8 in 64-bit code
constexpr u32 second_immediate_byte = bit(17);
constexpr u32 address_offset_immediate = bit(18);
constexpr u32 prefix_variants = bit(19); // after 66, F3 or F2 the word is in another column
constexpr u32 vex_allowed = bit(20);     // VEX, EVEX or XOP
constexpr u32 vex_required = bit(21);    // VEX or EVEX
constexpr u32 evex_required = bit(22);
constexpr u32 no_rex2 = bit(23);
constexpr u32 pp_operand_size = bit(25); // a pp field that says 66 makes the operand size 2
constexpr u32 invalid_in_64 = bit(26);

constexpr prefix_type prefix_kind(u32 attributes) {
    return static_cast<prefix_type>(attributes & prefix_kind_bits);
}

// Not 0 when another opcode byte follows.
constexpr u8 escape_id(u32 attributes) {
    return (attributes & escape_id_bits) >> escape_id_shift;
}

// Not 0 when the reg field of the ModRM byte selects the instruction.
constexpr u8 group_id(u32 attributes) {
    return (attributes & group_id_bits) >> group_id_shift;
}

constexpr immediate_type immediate_kind(u32 attributes) {
    return static_cast<immediate_type>((attributes & immediate_kind_bits) >> immediate_kind_shift);
}

constexpr u8 modrm_reg(u8 modrm) {
    return modrm >> 3 & 7;
}

} // namespace korva
