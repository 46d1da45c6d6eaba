// The notation in which opcode_maps.hpp is written. For the compiler only: none of it reaches the image.
//
//     {"10-12 51", p66 | pf3, modrm | or_vex}
//
// says that the opcodes 10, 11, 12 and 51, after a 66 or an F3 prefix, have a ModRM byte and may be VEX-encoded. In a
// group the numbers are values of the reg field. Where two lines meet the later one holds, and what no line names has
// the word 0.
#pragma once

#include "cc_guest/decoder/opcode_attributes.hpp"

#include <span>
#include <string_view>

namespace korva::opcode_maps {

struct line {
    std::string_view opcodes;
    u8 columns;
    u32 attributes;
};

struct numbered_map {
    u8 number;
    std::span<const line> lines;
};

struct group_line {
    u8 number;
    line members;
};

// The columns, a bit for each prefix index. An opcode gets `prefix_variants` when a line names a prefix for it.
constexpr u8 np = bit(0); // no prefix
constexpr u8 p66 = bit(1);
constexpr u8 pf3 = bit(2);
constexpr u8 pf2 = bit(3);
constexpr u8 all_four = np | p66 | pf3 | pf2;
constexpr u8 any = 0; // the prefix selects nothing

constexpr u32 prefix(prefix_type kind) {
    return static_cast<u32>(kind);
}

constexpr u32 escape_to(u8 map) {
    return map << escape_id_shift;
}

constexpr u32 group(u8 id) {
    return has_modrm | id << group_id_shift;
}

constexpr u32 immediate(immediate_type kind) {
    return static_cast<u32>(kind) << immediate_kind_shift;
}

// What follows the opcode, with the manuals' letters for the sizes. A branch's distance counts as an immediate.
constexpr u32 bare = 0;
constexpr u32 modrm = has_modrm;
constexpr u32 ib = immediate(immediate_type::byte);
constexpr u32 iw = immediate(immediate_type::word);
constexpr u32 id = immediate(immediate_type::doubleword);
constexpr u32 iz = immediate(immediate_type::up_to_doubleword);
constexpr u32 iv = immediate(immediate_type::operand_sized);
constexpr u32 far_pointer = immediate(immediate_type::far_pointer);

// The encodings. An opcode with none of these has only the legacy one.
constexpr u32 or_vex = vex_allowed;
constexpr u32 vex = vex_allowed | vex_required;
constexpr u32 evex = vex_allowed | evex_required;
constexpr u32 sized_evex = evex | pp_operand_size;
constexpr u32 xop = vex_allowed;

} // namespace korva::opcode_maps
