#include "tests/support/confidential_host/cpuid_leaves.hpp"

namespace korva::test {
namespace {

constexpr u32 structured_features = 7;

// The name is spread over EBX, EDX and ECX.
cpuid_answer named(u32 eax, const char (&name)[13]) {
    return {eax, load_unaligned<u32>(name), load_unaligned<u32>(name + 8), load_unaligned<u32>(name + 4)};
}

cpuid_leaves common_leaves(u32 family_and_model) {
    constexpr u32 rdrand = bit(30), under_hypervisor = bit(31), fpu_to_sse2 = 0x078bfbff;
    constexpr u32 la57 = bit(16);
    constexpr u32 no_execute = bit(20), long_mode = bit(29);
    return {
        {1, {family_and_model, 0x800, rdrand | under_hypervisor, fpu_to_sse2}},
        {structured_features, {0, 0, la57, 0}},
        {0x80000001, {0, 0, 0, no_execute | long_mode}},
    };
}

} // namespace

// AMD64 Architecture Programmer's Manual, volume 3, appendix E.
cpuid_leaves sev_leaves(bool under_svsm) {
    constexpr u32 sev = bit(1), sev_es = bit(3), sev_snp = bit(4), vmpls = bit(5);
    constexpr u32 one_address_bit_lost = 1 << 6, four_vmpls = 4 << 12;
    cpuid_leaves leaves = common_leaves(0x00a10f11);
    leaves[0] = named(0x10, "AuthenticAMD");
    leaves[0x80000000] = named(0x80000021, "AuthenticAMD");
    leaves[encryption_leaf] = {sev | sev_es | sev_snp | vmpls | (under_svsm ? svsm_msr_present : 0),
                               encryption_bit_position | one_address_bit_lost | four_vmpls, 1006, 100};
    return leaves;
}

// Intel TDX Module Base Architecture Specification, "CPUID Virtualization".
cpuid_leaves tdx_leaves() {
    cpuid_leaves leaves = common_leaves(0x000806f8);
    leaves[0] = named(0x21, "GenuineIntel");
    leaves[0x21] = named(0, "IntelTDX    ");
    leaves[0x80000000] = {0x80000008, 0, 0, 0};
    return leaves;
}

cpuid_answer look_up(const cpuid_leaves& leaves, u32 leaf, u32 subleaf) {
    const bool has_subleaves = leaf == structured_features || leaf == 0x21;
    return leaves.contains(leaf) && !(has_subleaves && subleaf != 0) ? leaves.at(leaf) : cpuid_answer{};
}

} // namespace korva::test
