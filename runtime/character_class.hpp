// The classes of the ISO 8859-1 characters.
#pragma once

#include "runtime/types.hpp"

#include <array>

namespace korva {

constexpr u8 class_upper = 0x01;
constexpr u8 class_lower = 0x02;
constexpr u8 class_digit = 0x04;
constexpr u8 class_control = 0x08;
constexpr u8 class_punctuation = 0x10;
constexpr u8 class_blank = 0x20;
constexpr u8 class_hex_letter = 0x40;
constexpr u8 class_hard_space = 0x80;

// Built at compile time. The bits add up, so a character can be in several classes: 'A' holds
// 0x41, upper case and hex letter.
inline constexpr std::array<u8, 256> character_class_table = [] {
    std::array<u8, 256> table{};
    // Both ends of a range belong to it. The counter is an int because a u8 could not pass 0xff,
    // and a range ending there would loop for ever.
    const auto mark = [&table](u8 class_bit, std::initializer_list<std::array<int, 2>> ranges) {
        for (const auto& [first, last] : ranges)
            for (int character = first; character <= last; ++character)
                table[character] |= class_bit;
    };
    mark(class_upper, {{'A', 'Z'}, {0xc0, 0xd6}, {0xd8, 0xde}});
    mark(class_lower, {{'a', 'z'}, {0xdf, 0xf6}, {0xf8, 0xff}});
    mark(class_digit, {{'0', '9'}});
    mark(class_control, {{0x00, 0x1f}, {0x7f, 0x7f}});
    mark(class_punctuation, {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}, {0xa1, 0xbf}, {0xd7, 0xd7}, {0xf7, 0xf7}});
    mark(class_blank, {{'\t', '\r'}, {' ', ' '}, {0xa0, 0xa0}});
    mark(class_hex_letter, {{'A', 'F'}, {'a', 'f'}});
    mark(class_hard_space, {{' ', ' '}, {0xa0, 0xa0}});
    return table;
}();

// The cast keeps characters from 0x80 up from becoming negative indices where char is signed.
constexpr bool is_blank(char character) {
    return (character_class_table[static_cast<u8>(character)] & class_blank) != 0;
}

} // namespace korva
