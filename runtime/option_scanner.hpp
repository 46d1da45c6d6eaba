// Looks one option up on a command line, in place. Every byte from 0x01 to 0x20 is a blank and quotes mean nothing.
// The image and the setup program differ only in how they reach a byte: `ReadByte` gives the one at an index.
#pragma once

#include "runtime/types.hpp"

namespace korva {

template <class ReadByte>
class option_scanner {
public:
    // The scan ends where the real-mode segment that holds `address` does, NUL or not.
    option_scanner(u64 address, ReadByte read_byte) : read(read_byte), window(0x10000 - low_half(address) % 16) {}

    // The full length of the value in the last "option=value", or -1. The buffer gets as much as fits, and a NUL.
    int value_of(const char* option, char* buffer, int size) const {
        int length = -1;
        int stored = 0;
        for (u32 word = skip_blanks(0); at(word) != '\0'; word = skip_blanks(word_end(word))) {
            u32 index = word;
            if (!skip_name(index, option) || at(index) != '=')
                continue;
            ++index;
            length = static_cast<int>(word_end(index) - index);
            for (stored = 0; stored < length && stored < size - 1; ++stored)
                buffer[stored] = static_cast<char>(at(index + stored));
        }
        if (size != 0)
            buffer[stored] = '\0';
        return length;
    }

    // The 1-based position of the first occurrence as a whole word, or 0. A word cut by the window is not whole.
    int position_of(const char* name) const {
        for (u32 word = skip_blanks(0); at(word) != '\0'; word = skip_blanks(word_end(word))) {
            u32 index = word;
            if (skip_name(index, name) && index < window && at(index) <= ' ')
                return static_cast<int>(word + 1);
        }
        return 0;
    }

private:
    u8 at(u32 index) const { return index < window ? read(index) : '\0'; }

    u32 skip_blanks(u32 index) const {
        while (at(index) != '\0' && at(index) <= ' ')
            ++index;
        return index;
    }

    u32 word_end(u32 index) const {
        while (at(index) > ' ')
            ++index;
        return index;
    }

    bool skip_name(u32& index, const char* name) const {
        for (; *name != '\0'; ++name, ++index)
            if (at(index) != static_cast<u8>(*name))
                return false;
        return true;
    }

    ReadByte read;
    u32 window;
};

} // namespace korva
