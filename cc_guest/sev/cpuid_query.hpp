// A CPUID instruction that has trapped, on its way to whoever answers it. Usable at any time.
#pragma once

#include "loader/register_frame.hpp"

#include <initializer_list>

namespace korva {

struct cpuid_query {
    u32 leaf;
    u32 subleaf;
    u32 eax, ebx, ecx, edx;
};

// Its bytes 0f a2, as they read from memory.
constexpr u16 opcode_cpuid = 0xa20f;

constexpr bool is_indexed_by_subleaf(u32 leaf) {
    constexpr u32 cache_topology_leaf = 0x8000001d;
    constexpr u64 standard_leaves = [] {
        u64 set = 0;
        for (const unsigned indexed :
             {0x4, 0x7, 0xb, 0xd, 0xf, 0x10, 0x12, 0x14, 0x17, 0x18, 0x1d, 0x1e, 0x1f, 0x20, 0x23, 0x24})
            set |= bit(indexed);
        return set;
    }();
    return leaf < 64 ? (standard_leaves & bit(leaf)) != 0 : leaf == cache_topology_leaf;
}

inline cpuid_query cpuid_query_in(const saved_register_frame& frame) {
    return {low_half(frame.rax), low_half(frame.rcx), 0, 0, 0, 0};
}

inline void store_cpuid_answer(saved_register_frame& frame, const cpuid_query& query) {
    frame.rax = query.eax;
    frame.rbx = query.ebx;
    frame.rcx = query.ecx;
    frame.rdx = query.edx;
}

} // namespace korva
