// Looks up the attribute word of an opcode. Until `decoder_tables_init` has run, which needs the zero-initialised data,
// only the one-byte map is there. What no table holds has the word 0.
#pragma once

#include "cc_guest/decoder/opcode_attributes.hpp"

namespace korva {

void decoder_tables_init();

u32 primary_opcode_flags(u8 opcode);
u32 escape_opcode_flags(u8 opcode, u8 prefix_index, u32 escape_attributes);
u32 vex_opcode_flags(u8 opcode, u8 map, u8 pp);
u32 xop_opcode_flags(u8 opcode, u8 map);

// The opcode's word, with that of the member that `modrm` selects in place of the group id.
u32 group_opcode_flags(u8 modrm, u8 prefix_index, u32 opcode_attributes);

// The prefix index of an instruction whose last legacy prefix is `prefix`.
u8 last_prefix_kind(u8 prefix);

} // namespace korva
