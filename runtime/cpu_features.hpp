// The CPUID words that the boot code tests, read once, on first use. The record lies in the zero-initialised data, so
// only `cpuid_raw` may be used before that is cleared. The setup program has its own instance.
#pragma once

#include "runtime/types.hpp"

namespace korva {

// Indices into `feature_words`; the other words stay 0.
constexpr unsigned word_leaf_1_edx = 0;
constexpr unsigned word_extended_edx = 1;
constexpr unsigned word_leaf_1_ecx = 4;
constexpr unsigned word_extended_ecx = 6;
constexpr unsigned word_leaf_7_ecx = 16;
constexpr unsigned feature_word_count = 22;

// A feature's number is 32 x word + bit.
constexpr u32 feature_x87 = 32 * word_leaf_1_edx + 0;
constexpr u32 feature_tsc = 32 * word_leaf_1_edx + 4;
constexpr u32 feature_rdrand = 32 * word_leaf_1_ecx + 30;
constexpr u32 feature_cet_ss = 32 * word_leaf_7_ecx + 7;

struct cpu_description {
    u32 cpu_level;
    u32 cpu_family;
    u32 cpu_model;
    u32 feature_words[feature_word_count];
};

extern cpu_description cpu_record;
extern bool cpu_record_filled;
// Their twelve bytes spell the vendor's name.
extern u32 cpu_vendor_words[3];

void cpu_record_fill();
void cpu_record_ensure();
bool cpu_feature_present(u32 feature);

void cpuid_raw(u32 leaf, u32 subleaf, u32* eax, u32* ebx, u32* ecx, u32* edx);

} // namespace korva
