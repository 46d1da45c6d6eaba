// Whether the kernel arrived whole and was handed what it may expect.
#pragma once

#include "demo_kernel/kernel.hpp"

namespace demo {

// The words between `known_words_start` and `known_words_end` of kernel.ld: incompressible, yet easy to work out again.
constexpr u64 known_word(u64 index) {
    u64 word = (index + 1) * 0x9e3779b97f4a7c15;
    word = (word ^ word >> 30) * 0xbf58476d1ce4e5b9;
    word = (word ^ word >> 27) * 0x94d049bb133111eb;
    return word ^ word >> 31;
}

// How many of them the demo kernel brings itself; a section that sorts after ".known_words" continues the sequence.
constexpr u64 own_known_words = 512;

// Prints the outcome of one check and remembers a failure.
void check(const char* name, bool holds);

void check_hand_over(const hand_over& given);

[[noreturn]] void end_with_verdict();

} // namespace demo
