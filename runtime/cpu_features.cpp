/*
 * Fills one shared record of CPU features and answers single-bit queries from it. A query first
 * makes sure the record is filled, so it needs no set-up call. Filling probes the x87 unit, then
 * reads the basic and the extended CPUID leaves; a leaf beyond the reported maximum leaves its
 * words as they were.
 */
#include "runtime/cpu_features.hpp"

#include "runtime/hardware.hpp"

namespace korva {

cpu_description cpu_record;
bool cpu_record_filled;
u32 cpu_vendor_words[3];

namespace {

bool x87_present() {
    // With either bit set the x87 instructions of the probe could trap, so both are cleared first
    // and stay cleared.
    constexpr usize blocks_x87 = cr0_emulation | cr0_task_switched;
    if (const usize cr0 = hw::read_cr0(); cr0 & blocks_x87)
        hw::write_cr0(cr0 & ~blocks_x87);

    // FNINIT clears the status and the infinity control, and masks all six exceptions.
    const hw::x87_words words = hw::probe_x87();
    return words.status == 0 && (words.control & 0x103f) == 0x003f;
}

void read_basic_leaves() {
    const hw::cpuid_result vendor = hw::cpuid(0);
    cpu_vendor_words[0] = vendor.ebx;
    cpu_vendor_words[1] = vendor.edx;
    cpu_vendor_words[2] = vendor.ecx;

    const u32 highest_leaf = vendor.eax;
    if (highest_leaf >= 1 && highest_leaf <= 0xffff) {
        const hw::cpuid_result leaf = hw::cpuid(1);
        cpu_record.feature_words[word_leaf_1_edx] = leaf.edx;
        cpu_record.feature_words[word_leaf_1_ecx] = leaf.ecx;
        cpu_record.cpu_level = cpu_record.cpu_family = leaf.eax >> 8 & 0xf;
        cpu_record.cpu_model = leaf.eax >> 4 & 0xf;
        // The extended model counts from family 6 up: a signature of 0x906ea gives family 6 and
        // model 0xe + 0x90 = 0x9e.
        if (cpu_record.cpu_family >= 6)
            cpu_record.cpu_model += (leaf.eax >> 16 & 0xf) << 4;
    }
    if (highest_leaf >= 7)
        cpu_record.feature_words[word_leaf_7_ecx] = hw::cpuid(7).ecx;
}

void read_extended_leaves() {
    const u32 highest_leaf = hw::cpuid(cpuid_extended_maximum).eax;
    // A CPU without extended leaves may answer with unrelated data, so a maximum outside the
    // extended range is refused.
    if (highest_leaf < cpuid_extended_features || highest_leaf > 0x8000ffff)
        return;
    const hw::cpuid_result leaf = hw::cpuid(cpuid_extended_features);
    cpu_record.feature_words[word_extended_edx] = leaf.edx;
    cpu_record.feature_words[word_extended_ecx] = leaf.ecx;
}

} // namespace

void cpu_record_fill() {
    // First, because under SEV-ES each CPUID below enters the #VC handler, which tests a feature itself.
    cpu_record_filled = true;
    // Leaf 1 later overwrites this whole word, so the probe's result lasts only where that leaf is
    // not read.
    if (x87_present())
        cpu_record.feature_words[word_leaf_1_edx] |= bit(feature_x87);
    read_basic_leaves();
    read_extended_leaves();
}

void cpu_record_ensure() {
    if (!cpu_record_filled)
        cpu_record_fill();
}

bool cpu_feature_present(u32 feature) {
    cpu_record_ensure();
    // Feature 158, for example, is bit 30 of word 4. The number must stay below 704, the 22 words
    // in bits.
    return (cpu_record.feature_words[feature / 32] >> feature % 32 & 1) != 0;
}

void cpuid_raw(u32 leaf, u32 subleaf, u32* eax, u32* ebx, u32* ecx, u32* edx) {
    const hw::cpuid_result result = hw::cpuid(leaf, subleaf);
    *eax = result.eax;
    *ebx = result.ebx;
    *ecx = result.ecx;
    *edx = result.edx;
}

} // namespace korva
