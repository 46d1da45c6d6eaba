#include "setup/cpu_gate.hpp"

#include "runtime/strings.hpp"
#include "setup/console.hpp"
#include "setup/format.hpp"
#include "setup/hardware_real_mode.hpp"

namespace korva::setup {
namespace {

constexpr u32 level_without_leaf_1 = 4;
constexpr u32 cx8_feature = bit(8);

constexpr u32 required_feature_words[feature_word_count] = {required_base_features | required_sse_features,
                                                            required_extended_features};
static_assert(word_leaf_1_edx == 0 && word_extended_edx == 1);

struct feature_name {
    u8 word;
    u8 position;
    char text[6];

    u32 number() const { return 32 * word + position; }
};

// Sorted; the last feature there could be ends it.
constexpr feature_name feature_name_table[] = {
    {0, 0, "fpu"},  {0, 5, "msr"},   {0, 6, "pae"}, {0, 8, "cx8"},   {0, 15, "cmov"},  {0, 24, "fxsr"},
    {0, 25, "sse"}, {0, 26, "sse2"}, {1, 29, "lm"}, {3, 20, "nopl"}, {3, 25, "cpuid"}, {feature_word_count - 1, 31, ""},
};

u32 missing_feature_words[feature_word_count];

bool vendor_is(const char* name) {
    return bcmp(cpu_vendor_words, name, sizeof cpu_vendor_words) == 0;
}

void switch_on_amd_sse() {
    hw::write_msr(msr_amd_hwcr, hw::read_msr(msr_amd_hwcr) & ~u64{hwcr_sse_disable});
    cpu_record_fill();
}

void switch_on_centaur_cx8() {
    constexpr u32 msr_feature_control = 0x1107;
    constexpr u64 cx8_enables = bit(1) | bit(7);
    hw::write_msr(msr_feature_control, hw::read_msr(msr_feature_control) | cx8_enables);
    cpu_record.feature_words[word_leaf_1_edx] |= cx8_feature;
}

// The features work; the MSR only hides them from CPUID.
void read_past_transmeta_mask() {
    constexpr u32 msr_feature_mask = 0x80860004;
    const u64 mask = hw::read_msr(msr_feature_mask);
    hw::write_msr(msr_feature_mask, mask | UINT32_MAX);
    cpu_record.feature_words[word_leaf_1_edx] = hw::cpuid(1).edx;
    hw::write_msr(msr_feature_mask, mask);
}

void try_vendor_repair(u32 missing) {
    if ((missing & ~required_sse_features) == 0 && vendor_is("AuthenticAMD"))
        switch_on_amd_sse();
    else if (missing == cx8_feature && vendor_is("CentaurHauls") && cpu_record.cpu_model >= 6)
        switch_on_centaur_cx8();
    else if (vendor_is("GenuineTMx86"))
        read_past_transmeta_mask();
}

void print_with_level_name(const char* format, u32 level) {
    char name[8] = "x86-64";
    if (level != long_mode_level)
        setup_format_to_buffer(name, "i%d86", level == 15 ? 6 : level);
    setup_print(format, name);
}

void print_missing_features(const u32* missing) {
    console_put_string("This kernel requires the following features not present on the CPU:\n");
    const feature_name* name = feature_name_table;
    for (u32 feature = 0; feature < 32 * feature_word_count; ++feature) {
        if (name->number() < feature)
            ++name;
        if ((missing[feature / 32] >> feature % 32 & 1) == 0)
            continue;
        if (name->number() == feature && name->text[0] != '\0')
            setup_print("%s ", name->text);
        else
            setup_print("%d:%d ", feature / 32, feature % 32);
    }
    console_put_char('\n');
}

} // namespace

void read_cpu_features() {
    if (hw::cpuid_exists())
        cpu_record_ensure();
}

u32 missing_feature_mask() {
    u32 mask = 0;
    for (unsigned word = 0; word < feature_word_count; ++word) {
        missing_feature_words[word] = required_feature_words[word] & ~cpu_record.feature_words[word];
        if (missing_feature_words[word] != 0)
            mask |= 1U << word;
    }
    return mask;
}

int cpu_probe(u32* level, u32* required_level, const u32** missing) {
    for (u32& word : cpu_record.feature_words)
        word = 0;
    cpu_record.cpu_level = level_without_leaf_1;
    read_cpu_features();

    if (missing_feature_mask() == bit(word_leaf_1_edx))
        try_vendor_repair(missing_feature_words[word_leaf_1_edx]);
    // Only now, for a repair may read the record afresh, and the family with it.
    const bool complete = missing_feature_mask() == 0;
    if (cpu_record.feature_words[word_extended_edx] & required_extended_features)
        cpu_record.cpu_level = long_mode_level;

    if (level)
        *level = cpu_record.cpu_level;
    if (required_level)
        *required_level = long_mode_level;
    if (missing)
        *missing = complete ? nullptr : missing_feature_words;
    return complete && cpu_record.cpu_level >= long_mode_level ? 0 : -1;
}

int cpu_gate() {
    u32 level, required_level;
    const u32* missing;
    const int verdict = cpu_probe(&level, &required_level, &missing);
    if (level < required_level) {
        print_with_level_name("This kernel requires an %s CPU, ", required_level);
        print_with_level_name("but only detected an %s CPU.\n", level);
    } else if (missing) {
        print_missing_features(missing);
    }
    return verdict;
}

} // namespace korva::setup
