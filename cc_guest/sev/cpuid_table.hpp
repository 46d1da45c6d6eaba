// An SEV-SNP guest's CPUID answers, from a table that the secure processor has checked, in place of the hypervisor's
// word. Usable at any time: the table lies in the initialised data.
#pragma once

#include "cc_guest/sev/cpuid_query.hpp"

#include <span>

namespace korva {

// The CPUID page of AMD's SEV-SNP firmware interface.
struct cpuid_table_entry {
    u32 leaf;
    u32 subleaf;
    u64 xcr0_in;
    u64 xss_in;
    u32 eax, ebx, ecx, edx;
    u64 reserved;
};
static_assert(sizeof(cpuid_table_entry) == 48);

constexpr u32 cpuid_table_capacity = 64;

struct cpuid_table {
    u32 count;
    u32 reserved[3];
    cpuid_table_entry entries[cpuid_table_capacity];

    std::span<cpuid_table_entry> valid_entries() { return {entries, count}; }
};
static_assert(sizeof(cpuid_table) == 0xc10);

constexpr u32 cpuid_xsave_leaf = 0xd;
constexpr u32 msr_xss = 0xda0;

// Empty in any other guest.
extern cpuid_table guest_cpuid_table;
extern u32 cpuid_table_max_standard;
extern u32 cpuid_table_max_hypervisor;
extern u32 cpuid_table_max_extended;

const cpuid_table* cpuid_table_address();

// False, and the table stays empty, when the page's count is impossible.
[[nodiscard]] bool load_cpuid_table(u64 cpuid_page);

// Fills a query with the hypervisor's answer, or does not return.
using cpuid_fallback = int (*)(void* context, cpuid_query* query);

// 0; error_unsupported without a table; or error_invalid when the table cannot give the XSAVE area's size. What names
// the processor comes from `fallback`.
[[nodiscard]] int cpuid_from_table(cpuid_fallback fallback, void* context, cpuid_query* query);

// XCR0, or its value after a reset while XGETBV is switched off.
u64 enabled_xsave_features();

} // namespace korva
