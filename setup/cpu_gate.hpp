// Decides whether the processor can run the image, and tells the user when it cannot. Nothing before the verdict, this
// included, may need more than an i386.
#pragma once

#include "runtime/cpu_features.hpp"

namespace korva::setup {

// A level is the processor's family, or this for one with long mode.
constexpr u32 long_mode_level = 64;

// Fills `cpu_record`, once. Leaves it alone on a processor without CPUID.
void read_cpu_features();

// Bit i is set when word i lacks a required feature.
u32 missing_feature_mask();

// Switches on what some processors hide, then returns 0 or -1. Each result may be left out; `*missing` is null or the
// `feature_word_count` words of missing features.
int cpu_probe(u32* level, u32* required_level, const u32** missing);

// 0, or -1 after it has printed why not.
[[nodiscard]] int cpu_gate();

} // namespace korva::setup
