// The processors that the model presents. QEMU's "max" has every feature that they claim, but for the encryption.
#pragma once

#include "runtime/types.hpp"

#include <array>
#include <map>

namespace korva::test {

// EAX, EBX, ECX and EDX of subleaf 0, by leaf.
using cpuid_answer = std::array<u32, 4>;
using cpuid_leaves = std::map<u32, cpuid_answer>;

constexpr unsigned encryption_bit_position = 51;
constexpr u64 encryption_bit = bit(encryption_bit_position);

constexpr u32 encryption_leaf = 0x8000001f;
// In its EAX: an MSR has the address of the SVSM's calling area. No CPUID page says so; guest software adds it.
constexpr u32 svsm_msr_present = bit(28);

cpuid_leaves sev_leaves(bool under_svsm);
cpuid_leaves tdx_leaves();

// Zeros for a leaf or a subleaf that the processor does not have.
cpuid_answer look_up(const cpuid_leaves& leaves, u32 leaf, u32 subleaf);

} // namespace korva::test
