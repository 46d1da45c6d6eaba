#include "cc_guest/decoder/decoder.hpp"

#include "cc_guest/decoder/opcode_tables.hpp"
#include "runtime/memory.hpp"
#include "runtime/strings.hpp"

#include <algorithm>

namespace korva {
namespace {

// UD2 and three letters, with which a guest asks its hypervisor to emulate the instruction that follows.
constexpr u8 emulation_prefixes[][5] = {{0x0f, 0x0b, 'x', 'e', 'n'}, {0x0f, 0x0b, 'k', 'v', 'm'}};

constexpr usize prefix_slots = sizeof(decoded_part::bytes);
constexpr usize last_prefix_slot = prefix_slots - 1;

constexpr u8 rex_wide = bit(3); // in a REX byte and in the payload of REX2
constexpr u8 rex2_map_0f = bit(7);
constexpr u8 rex2_length = 2;
constexpr u8 vex_wide = bit(7);
constexpr u8 vex_pp_bits = 0x03;
constexpr u8 vex_map_bits = 0x1f;
constexpr u8 evex_map_bits = 0x07;

constexpr u8 mod_no_displacement = 0;
constexpr u8 mod_byte_displacement = 1;
constexpr u8 mod_full_displacement = 2;
constexpr u8 mod_register = 3;
constexpr u8 rm_sib = 4;
constexpr u8 no_base = 5; // with mod 0, as the rm field or as the base of a SIB byte
constexpr u8 no_base_16 = 6;

u8 modrm_mod(u8 modrm) {
    return modrm >> 6;
}

u8 modrm_rm(u8 modrm) {
    return modrm & 7;
}

u8 sib_base(u8 sib) {
    return sib & 7;
}

prefix_type kind_of(u8 byte) {
    return prefix_kind(primary_opcode_flags(byte));
}

bool is_legacy_prefix(u8 byte) {
    const prefix_type kind = kind_of(byte);
    return kind != prefix_type::none && kind <= prefix_type::address_size;
}

bool has(const decoded_instruction& instruction, u32 attributes) {
    return (instruction.attributes & attributes) != 0;
}

bool has_vex_prefix(const decoded_instruction& instruction) {
    return instruction.vex_prefix.byte_count != 0;
}

bool has_memory_operand(const decoded_instruction& instruction) {
    return instruction.modrm.byte_count != 0 && modrm_mod(instruction.modrm.bytes[0]) != mod_register;
}

u8 prefix_index(const decoded_instruction& instruction) {
    if (has_vex_prefix(instruction))
        return instruction.vex_prefix.bytes[2] & vex_pp_bits;
    return last_prefix_kind(instruction.legacy_prefixes.bytes[last_prefix_slot]);
}

bool bytes_remain(const decoded_instruction& instruction, usize count) {
    return static_cast<usize>(instruction.buffer_end - instruction.cursor) >= count;
}

// Moves the next `count` bytes to the end of `part`.
[[nodiscard]] bool take_bytes(decoded_instruction& instruction, decoded_part& part, usize count) {
    if (!bytes_remain(instruction, count))
        return false;
    for (; count != 0; --count)
        part.bytes[part.byte_count++] = *instruction.cursor++;
    return true;
}

[[nodiscard]] bool take_signed(decoded_instruction& instruction, decoded_part& part, usize count) {
    if (!take_bytes(instruction, part, count))
        return false;
    if (count != 0) {
        const unsigned spare_bits = 8 * (sizeof part.value - count);
        part.value = part.value << spare_bits >> spare_bits;
    }
    return true;
}

int refuse(decoded_instruction& instruction) {
    instruction.attributes = 0;
    return error_invalid;
}

void skip_emulation_prefix(decoded_instruction& instruction) {
    for (const auto& prefix : emulation_prefixes) {
        if (bytes_remain(instruction, sizeof prefix) && bcmp(instruction.cursor, prefix, sizeof prefix) == 0) {
            instruction.cursor += sizeof prefix;
            instruction.emulation_prefix_length = sizeof prefix;
            return;
        }
    }
}

// False when the prefix is a new one and every slot is taken.
bool store_legacy_prefix(decoded_instruction& instruction, u8 prefix) {
    for (u8& slot : instruction.legacy_prefixes.bytes) {
        if (slot == 0)
            slot = prefix;
        if (slot == prefix)
            return true;
    }
    return false;
}

// The prefix that was in the last slot takes the place that the last prefix had, so that none is lost.
void move_to_last_slot(decoded_part& prefixes, u8 last) {
    const u8 displaced = prefixes.bytes[last_prefix_slot];
    if (displaced != 0)
        std::replace(prefixes.bytes, prefixes.bytes + prefix_slots, last, displaced);
    prefixes.bytes[last_prefix_slot] = last;
}

// False when no byte follows them.
[[nodiscard]] bool take_legacy_prefixes(decoded_instruction& instruction) {
    u8 last = 0;
    while (bytes_remain(instruction, 1) && is_legacy_prefix(*instruction.cursor) &&
           store_legacy_prefix(instruction, *instruction.cursor)) {
        last = *instruction.cursor++;
        ++instruction.legacy_prefixes.byte_count;
        if (kind_of(last) == prefix_type::operand_size)
            instruction.operand_size = 2;
        if (kind_of(last) == prefix_type::address_size)
            instruction.address_size = instruction.long_mode ? 4 : 2;
    }
    move_to_last_slot(instruction.legacy_prefixes, last);
    return bytes_remain(instruction, 1);
}

[[nodiscard]] bool take_rex_prefix(decoded_instruction& instruction, usize length) {
    if (!take_bytes(instruction, instruction.rex_prefix, length))
        return false;
    if ((instruction.rex_prefix.bytes[length - 1] & rex_wide) != 0)
        instruction.operand_size = 8;
    return true;
}

// The first bytes of these prefixes are also the opcodes of LDS, LES, BOUND and POP. The second byte is one that those
// instructions could not have as their ModRM byte.
bool starts_vex_prefix(const decoded_instruction& instruction) {
    const u8 second = instruction.cursor[1];
    if (kind_of(instruction.cursor[0]) == prefix_type::xop && modrm_reg(second) == 0)
        return false;
    return instruction.long_mode || modrm_mod(second) == mod_register;
}

[[nodiscard]] bool take_vex_prefix(decoded_instruction& instruction, usize length) {
    if (!bytes_remain(instruction, 2))
        return false;
    if (!starts_vex_prefix(instruction))
        return true;

    decoded_part& prefix = instruction.vex_prefix;
    if (!take_bytes(instruction, prefix, length))
        return false;
    if (length == 2)
        prefix.bytes[2] = prefix.bytes[1] & ~vex_wide;
    if (instruction.long_mode && (prefix.bytes[2] & vex_wide) != 0)
        instruction.operand_size = 8;
    return true;
}

// An instruction has at most one of these, after its legacy prefixes.
[[nodiscard]] bool take_rex_or_vex_prefix(decoded_instruction& instruction) {
    switch (kind_of(*instruction.cursor)) {
    case prefix_type::rex:
        return !instruction.long_mode || (take_rex_prefix(instruction, 1) && bytes_remain(instruction, 1));
    case prefix_type::rex2:
        return !instruction.long_mode || take_rex_prefix(instruction, rex2_length);
    case prefix_type::vex2:
        return take_vex_prefix(instruction, 2);
    case prefix_type::vex3:
    case prefix_type::xop:
        return take_vex_prefix(instruction, 3);
    case prefix_type::evex:
        return take_vex_prefix(instruction, 4);
    default:
        return true;
    }
}

int look_up_xop_opcode(decoded_instruction& instruction, u8 opcode) {
    instruction.attributes = xop_opcode_flags(opcode, instruction.vex_prefix.bytes[1] & vex_map_bits);
    return has(instruction, vex_allowed) ? 0 : refuse(instruction);
}

int look_up_vex_opcode(decoded_instruction& instruction, u8 opcode) {
    const decoded_part& prefix = instruction.vex_prefix;
    const prefix_type form = kind_of(prefix.bytes[0]);
    if (form == prefix_type::xop)
        return look_up_xop_opcode(instruction, opcode);

    const u8 map_bits = form == prefix_type::evex ? evex_map_bits : vex_map_bits;
    const u8 map = form == prefix_type::vex2 ? map_0f : prefix.bytes[1] & map_bits;
    const u8 pp = prefix_index(instruction);
    instruction.attributes = vex_opcode_flags(opcode, map, pp);
    if (has(instruction, pp_operand_size) && pp == prefix_index_66 && (prefix.bytes[2] & vex_wide) == 0)
        instruction.operand_size = 2;

    if (has(instruction, evex_required) && form != prefix_type::evex)
        return refuse(instruction);
    // A group's member is tested when the ModRM byte has named it.
    return has(instruction, vex_allowed | group_id_bits) ? 0 : refuse(instruction);
}

// REX2 names the map itself, so no escape byte follows it.
int look_up_rex2_opcode(decoded_instruction& instruction, u8 opcode) {
    if ((instruction.rex_prefix.bytes[1] & rex2_map_0f) != 0)
        instruction.attributes = escape_opcode_flags(opcode, prefix_index(instruction), map_0f << escape_id_shift);
    else
        instruction.attributes = primary_opcode_flags(opcode);
    return 0;
}

int look_up_legacy_opcode(decoded_instruction& instruction, u8 opcode) {
    instruction.attributes = primary_opcode_flags(opcode);
    if (instruction.long_mode && has(instruction, invalid_in_64))
        instruction.attributes = invalid_in_64; // the operands went with the instruction

    while (escape_id(instruction.attributes) != 0) {
        if (!take_bytes(instruction, instruction.opcode, 1))
            return error_no_data;
        opcode = instruction.cursor[-1];
        instruction.attributes = escape_opcode_flags(opcode, prefix_index(instruction), instruction.attributes);
    }
    return has(instruction, vex_required | evex_required) ? refuse(instruction) : 0;
}

int look_up_opcode(decoded_instruction& instruction, u8 opcode) {
    if (has_vex_prefix(instruction))
        return look_up_vex_opcode(instruction, opcode);
    if (instruction.rex_prefix.byte_count == rex2_length)
        return look_up_rex2_opcode(instruction, opcode);
    return look_up_legacy_opcode(instruction, opcode);
}

usize displacement_size(const decoded_instruction& instruction) {
    if (!has_memory_operand(instruction))
        return 0;
    const u8 mod = modrm_mod(instruction.modrm.bytes[0]);
    const u8 rm = modrm_rm(instruction.modrm.bytes[0]);
    if (mod == mod_byte_displacement)
        return 1;
    if (instruction.address_size == 2)
        return mod == mod_full_displacement || rm == no_base_16 ? 2 : 0;
    return mod == mod_full_displacement || rm == no_base || sib_base(instruction.sib.bytes[0]) == no_base ? 4 : 0;
}

[[nodiscard]] bool take_immediate(decoded_instruction& instruction, usize size) {
    if (size == 8)
        return take_bytes(instruction, instruction.immediate1, 4) && take_bytes(instruction, instruction.immediate2, 4);
    return take_signed(instruction, instruction.immediate1, size);
}

[[nodiscard]] bool take_first_immediate(decoded_instruction& instruction) {
    switch (immediate_kind(instruction.attributes)) {
    case immediate_type::none:
        return true;
    case immediate_type::byte:
        return take_immediate(instruction, 1);
    case immediate_type::word:
        return take_immediate(instruction, 2);
    case immediate_type::doubleword:
        return take_immediate(instruction, 4);
    case immediate_type::quadword:
        return take_immediate(instruction, 8);
    case immediate_type::far_pointer:
        return instruction.operand_size != 8 && take_immediate(instruction, instruction.operand_size) &&
               take_bytes(instruction, instruction.immediate2, 2);
    case immediate_type::up_to_doubleword:
        return take_immediate(instruction, std::min<usize>(instruction.operand_size, 4));
    case immediate_type::operand_sized:
        return take_immediate(instruction, instruction.operand_size);
    }
    return false;
}

[[nodiscard]] bool take_immediates(decoded_instruction& instruction) {
    if (has(instruction, address_offset_immediate))
        return take_immediate(instruction, instruction.address_size);
    if (!take_first_immediate(instruction))
        return false;
    return !has(instruction, second_immediate_byte) || take_signed(instruction, instruction.immediate2, 1);
}

} // namespace

void decoder_reset(decoded_instruction& instruction, const u8* buffer, i32 length, bool long_mode) {
    memset(&instruction, 0, sizeof instruction);
    instruction.buffer_start = buffer;
    instruction.buffer_end = buffer + std::clamp(length, 0, maximum_instruction_length);
    instruction.cursor = buffer;
    instruction.long_mode = long_mode;
    instruction.operand_size = 4;
    instruction.address_size = long_mode ? 8 : 4;
}

int parse_prefix_bytes(decoded_instruction& instruction) {
    skip_emulation_prefix(instruction);
    if (!take_legacy_prefixes(instruction) || !take_rex_or_vex_prefix(instruction))
        return error_no_data;
    instruction.legacy_prefixes.done = true;
    instruction.rex_prefix.done = true;
    instruction.vex_prefix.done = true;
    return 0;
}

int ensure_prefixes(decoded_instruction& instruction) {
    return instruction.legacy_prefixes.done ? 0 : parse_prefix_bytes(instruction);
}

int parse_opcode_bytes(decoded_instruction& instruction) {
    if (!take_bytes(instruction, instruction.opcode, 1))
        return error_no_data;
    if (const int result = look_up_opcode(instruction, instruction.opcode.bytes[0]); result != 0)
        return result;
    instruction.opcode.done = true;
    return 0;
}

int ensure_opcode(decoded_instruction& instruction) {
    if (instruction.opcode.done)
        return 0;
    if (const int result = ensure_prefixes(instruction); result != 0)
        return result;
    return parse_opcode_bytes(instruction);
}

int parse_modrm_byte(decoded_instruction& instruction) {
    if (instruction.modrm.done)
        return 0;
    if (const int result = ensure_opcode(instruction); result != 0)
        return result;

    if (has(instruction, has_modrm) && !take_bytes(instruction, instruction.modrm, 1))
        return error_no_data;
    if (group_id(instruction.attributes) != 0) {
        instruction.attributes =
            group_opcode_flags(instruction.modrm.bytes[0], prefix_index(instruction), instruction.attributes);
        if (has_vex_prefix(instruction) && !has(instruction, vex_allowed))
            return refuse(instruction);
    }
    if (instruction.long_mode && has(instruction, default_64))
        instruction.operand_size = 8;
    instruction.modrm.done = true;
    return 0;
}

int parse_sib_byte(decoded_instruction& instruction) {
    if (instruction.sib.done)
        return 0;
    if (const int result = parse_modrm_byte(instruction); result != 0)
        return result;

    const bool present = has_memory_operand(instruction) && instruction.address_size != 2 &&
                         modrm_rm(instruction.modrm.bytes[0]) == rm_sib;
    if (present && !take_bytes(instruction, instruction.sib, 1))
        return error_no_data;
    instruction.sib.done = true;
    return 0;
}

int parse_displacement(decoded_instruction& instruction) {
    if (instruction.displacement.done)
        return 0;
    if (const int result = parse_sib_byte(instruction); result != 0)
        return result;

    if (!take_signed(instruction, instruction.displacement, displacement_size(instruction)))
        return error_no_data;
    instruction.displacement.done = true;
    return 0;
}

int parse_immediates(decoded_instruction& instruction) {
    if (!take_immediates(instruction))
        return error_no_data;
    instruction.immediate1.done = true;
    instruction.immediate2.done = true;
    return 0;
}

int ensure_immediates(decoded_instruction& instruction) {
    if (instruction.immediate1.done)
        return 0;
    if (const int result = parse_displacement(instruction); result != 0)
        return result;
    return parse_immediates(instruction);
}

int decoded_length(decoded_instruction& instruction) {
    if (const int result = ensure_immediates(instruction); result != 0)
        return result;
    instruction.length = instruction.cursor - instruction.buffer_start;
    return 0;
}

int parse_whole_instruction(decoded_instruction& instruction, const u8* buffer, i32 length, i32 mode) {
    decoder_reset(instruction, buffer, length, mode == decode_64_bit_code || mode == decode_own_code);
    return decoded_length(instruction);
}

bool carries_rep_prefix(decoded_instruction& instruction) {
    // Even when the bytes end too early, the prefixes before their end have been stored.
    static_cast<void>(ensure_prefixes(instruction));
    for (const u8 prefix : instruction.legacy_prefixes.bytes)
        if (kind_of(prefix) == prefix_type::rep || kind_of(prefix) == prefix_type::repne)
            return true;
    return false;
}

bool modrm_is_rip_relative(decoded_instruction& instruction) {
    if (!instruction.long_mode || parse_modrm_byte(instruction) != 0 || !has_memory_operand(instruction))
        return false;
    const u8 modrm = instruction.modrm.bytes[0];
    return modrm_mod(modrm) == mod_no_displacement && modrm_rm(modrm) == no_base;
}

} // namespace korva
