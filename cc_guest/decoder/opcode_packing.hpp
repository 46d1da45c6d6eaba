// Has the compiler turn the opcode maps into tables. Written out, the tables would take 32 KiB; but they hold few
// different words, and few different rows of sixteen, so each word and each row is kept once and named by a byte.
#pragma once

#include "cc_guest/decoder/opcode_maps.hpp"

#include <algorithm>
#include <array>

namespace korva::opcode_maps {

constexpr usize map_size = 256;
constexpr usize row_length = 16;
constexpr usize group_size = 8;

// The opcodes that share their high nibble.
struct row {
    // Not defaulted, which would take more steps than clang allows a constant.
    constexpr bool operator==(const row& other) const {
        usize same = 0;
        while (same < row_length && word_indexes[same] == other.word_indexes[same])
            ++same;
        return same == row_length;
    }

    u8 word_indexes[row_length];
};

// One column of a map.
struct map_table {
    u8 map;
    u8 prefix_index;
    u8 row_indexes[map_size / row_length];
};

// One column of a group.
struct group_table {
    u8 group;
    u8 prefix_index;
    u8 word_indexes[group_size];
};

// Not defined: a call stops the compiler, which then shows the text.
void mistake_in_the_maps(const char* what);

template <class T>
struct list {
    constexpr u8 add(const T& item) {
        items[count] = item;
        return count++;
    }

    constexpr u8 add_once(const T& item) {
        for (usize index = 0; index < count; ++index)
            if (items[index] == item)
                return index;
        return add(item);
    }

    T items[256]{}; // as many as a byte can name
    usize count = 0;
};

// Takes a hexadecimal number from the front of `text`.
constexpr unsigned take_number(std::string_view& text) {
    constexpr std::string_view digits = "0123456789abcdef";
    if (text.empty() || digits.find(text.front()) == digits.npos)
        mistake_in_the_maps("a list of opcodes is malformed");
    unsigned number = 0;
    for (; !text.empty() && digits.find(text.front()) != digits.npos; text.remove_prefix(1))
        number = number * digits.size() + digits.find(text.front());
    return number;
}

constexpr bool take(std::string_view& text, char wanted) {
    const bool found = text.starts_with(wanted);
    text.remove_prefix(found ? 1 : 0);
    return found;
}

// A map or a group with every word written out.
template <usize Opcodes>
class grid {
public:
    constexpr void enter(const line& each) {
        std::string_view text = each.opcodes;
        do {
            const unsigned first = take_number(text);
            const unsigned last = take(text, '-') ? take_number(text) : first;
            for (unsigned opcode = first; opcode <= last; ++opcode)
                enter(opcode, each);
        } while (take(text, ' '));
        if (!text.empty())
            mistake_in_the_maps("a list of opcodes is malformed");
    }

    constexpr bool has_column(u8 column) const { return (named_columns & bit(column)) != 0; }

    constexpr u32 word(u8 column, usize opcode) const {
        if (column == 0)
            return words[0][opcode] | (varies[opcode] ? prefix_variants : 0);
        return varies[opcode] ? words[column][opcode] : 0;
    }

private:
    constexpr void enter(unsigned opcode, const line& each) {
        for (u8 column = 0; column < prefix_index_limit; ++column)
            if (each.columns == any || (each.columns & bit(column)) != 0)
                words[column][opcode] = each.attributes;
        varies[opcode] |= (each.columns & ~np) != 0;
        named_columns |= np | each.columns;
    }

    u32 words[prefix_index_limit][Opcodes]{};
    bool varies[Opcodes]{};
    u8 named_columns = 0;
};

struct packing {
    constexpr void add_map_table(u8 map, u8 column, const grid<map_size>& cells) {
        map_table table{map, column, {}};
        for (usize first = 0; first < map_size; first += row_length) {
            row next{};
            for (usize offset = 0; offset < row_length; ++offset)
                next.word_indexes[offset] = words.add_once(cells.word(column, first + offset));
            table.row_indexes[first / row_length] = rows.add_once(next);
        }
        map_tables.add(table);
    }

    constexpr void add_group_table(u8 group, u8 column, const grid<group_size>& cells) {
        group_table table{group, column, {}};
        for (usize member = 0; member < group_size; ++member)
            table.word_indexes[member] = words.add_once(cells.word(column, member));
        group_tables.add(table);
    }

    constexpr void add_map(const numbered_map& map) {
        grid<map_size> cells;
        for (const line& each : map.lines)
            cells.enter(each);
        for (u8 column = 0; column < prefix_index_limit; ++column)
            if (cells.has_column(column))
                add_map_table(map.number, column, cells);
    }

    constexpr void add_group(u8 group) {
        grid<group_size> cells;
        for (const group_line& each : groups)
            if (each.number == group)
                cells.enter(each.members);
        for (u8 column = 0; column < prefix_index_limit; ++column)
            if (cells.has_column(column))
                add_group_table(group, column, cells);
    }

    list<u32> words;
    list<row> rows;
    list<map_table> map_tables;
    list<group_table> group_tables;
};

consteval packing pack() {
    packing packed;
    for (const numbered_map& map : maps)
        packed.add_map(map);
    for (u8 group = 0; group < group_limit; ++group)
        packed.add_group(group);
    return packed;
}

// A list without its spare room.
template <usize Count, class T>
constexpr std::array<T, Count> trimmed(const list<T>& source) {
    std::array<T, Count> items{};
    std::copy_n(source.items, Count, items.begin());
    return items;
}

} // namespace korva::opcode_maps
