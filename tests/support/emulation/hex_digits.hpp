// Bytes as pairs of hexadecimal digits, the way the gdb stub, the probing kernel and sha256sum write them.
#pragma once

#include "tools/files.hpp"

namespace korva::test {

inline std::string to_hex_digits(std::span<const u8> content) {
    std::string digits;
    for (const u8 byte : content)
        digits += {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
    return digits;
}

inline tools::bytes from_hex_digits(const std::string& digits) {
    tools::bytes content;
    for (usize i = 0; i < digits.size(); i += 2)
        content.push_back(u8(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return content;
}

} // namespace korva::test
