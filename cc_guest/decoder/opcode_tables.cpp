#include "cc_guest/decoder/opcode_tables.hpp"

#include "cc_guest/decoder/opcode_packing.hpp"

namespace korva {
namespace {

using opcode_maps::group_table;
using opcode_maps::map_table;
using opcode_maps::row_length;

constexpr opcode_maps::packing packed = opcode_maps::pack();
constexpr auto words = trimmed<packed.words.count>(packed.words);
constexpr auto rows = trimmed<packed.rows.count>(packed.rows);
constexpr auto all_map_tables = trimmed<packed.map_tables.count>(packed.map_tables);
constexpr auto all_group_tables = trimmed<packed.group_tables.count>(packed.group_tables);
static_assert(all_map_tables.size() == 31 && all_group_tables.size() == 36);

constexpr map_table primary_opcode_table = all_map_tables[0];
static_assert(primary_opcode_table.map == map_one_byte);

// Addresses, so they cannot be constant data in an image that runs wherever it was loaded.
const map_table* escape_tables[map_0f3a + 1][prefix_index_limit];
const map_table* vex_map_tables[map_limit][prefix_index_limit];
const map_table* xop_map_tables[map_limit - first_xop_map];
const group_table* group_tables[group_limit][prefix_index_limit];

u32 word_in(const map_table* table, u8 opcode) {
    if (table == nullptr)
        return 0;
    const opcode_maps::row& row = rows[table->row_indexes[opcode / row_length]];
    return words[row.word_indexes[opcode % row_length]];
}

u32 word_in(const group_table* table, u8 member) {
    return table != nullptr ? words[table->word_indexes[member]] : 0;
}

template <class Table>
u32 word_after_prefix(const Table* const (&columns)[prefix_index_limit], u8 prefix_index, u8 opcode) {
    const u32 plain = word_in(columns[0], opcode);
    return (plain & prefix_variants) != 0 ? word_in(columns[prefix_index], opcode) : plain;
}

} // namespace

void decoder_tables_init() {
    for (const map_table& table : all_map_tables) {
        if (table.map >= first_xop_map)
            xop_map_tables[table.map - first_xop_map] = &table;
        else if (table.map != map_one_byte)
            vex_map_tables[table.map][table.prefix_index] = &table;
        if (table.map >= map_0f && table.map <= map_0f3a)
            escape_tables[table.map][table.prefix_index] = &table;
    }
    for (const group_table& table : all_group_tables)
        group_tables[table.group][table.prefix_index] = &table;
}

u32 primary_opcode_flags(u8 opcode) {
    return word_in(&primary_opcode_table, opcode);
}

u32 escape_opcode_flags(u8 opcode, u8 prefix_index, u32 escape_attributes) {
    return word_after_prefix(escape_tables[escape_id(escape_attributes)], prefix_index, opcode);
}

u32 vex_opcode_flags(u8 opcode, u8 map, u8 pp) {
    if (map >= map_limit || pp >= prefix_index_limit)
        return 0;
    // In a group it is the member that varies with the prefix.
    const u32 plain = word_in(vex_map_tables[map][0], opcode);
    return group_id(plain) != 0 ? plain : word_in(vex_map_tables[map][pp], opcode);
}

u32 xop_opcode_flags(u8 opcode, u8 map) {
    if (map < first_xop_map || map >= map_limit)
        return 0;
    return word_in(xop_map_tables[map - first_xop_map], opcode);
}

u32 group_opcode_flags(u8 modrm, u8 prefix_index, u32 opcode_attributes) {
    const u32 member = word_after_prefix(group_tables[group_id(opcode_attributes)], prefix_index, modrm_reg(modrm));
    return (opcode_attributes & ~group_id_bits) | member;
}

u8 last_prefix_kind(u8 prefix) {
    // The kinds of 66, F3 and F2 are their prefix indexes.
    const prefix_type kind = prefix_kind(primary_opcode_flags(prefix));
    return kind <= prefix_type::repne ? static_cast<u8>(kind) : 0;
}

} // namespace korva
