// Joins two vectors as `+` joins two strings: the words of a command, the bytes of an instruction.
#pragma once

#include <vector>

namespace korva::test {

template <class T>
std::vector<T> operator+(std::vector<T> first, const std::vector<T>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

} // namespace korva::test
