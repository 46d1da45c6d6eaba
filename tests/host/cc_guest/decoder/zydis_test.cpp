// The decoder against an independent one. Whatever Zydis accepts must come out with the same length,
// displacement and immediates, but for the differences listed here.
#include "tests/host/cc_guest/decoder/decoder_fixture.hpp"
#include "tests/support/concatenation.hpp"
#include "tools/elf_file.hpp"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <iomanip>
#include <numeric>
#include <set>

namespace korva::test {
namespace {

using reference = ZydisDecodedInstruction;
using bytes = std::vector<u8>;

std::span<const ZydisDecodedInstructionRaw::ZydisDecodedInstructionRawPrefixes_> prefixes_of(const reference& theirs) {
    return {theirs.raw.prefixes, theirs.raw.prefix_count};
}

// 40 to 4f are REX only in 64-bit code, but this is asked only about bytes that Zydis has already
// called prefixes, so the mode need not be known.
bool is_rex(u8 prefix) {
    return (prefix & 0xf0) == 0x40;
}

bool is_legacy_0f(const reference& theirs, u8 first, u8 last) {
    return theirs.encoding == ZYDIS_INSTRUCTION_ENCODING_LEGACY && theirs.opcode_map == ZYDIS_OPCODE_MAP_0F &&
           theirs.opcode >= first && theirs.opcode <= last;
}

// True when a legacy prefix follows the mandatory one, as 66 follows f3 in "f3 66 0f b8 c0". A REX
// there is in its usual place and does not count.
bool has_displaced_mandatory_prefix(const reference& theirs) {
    bool seen = false;
    for (const auto& prefix : prefixes_of(theirs)) {
        // The test comes before the update, so that the mandatory prefix does not count as
        // following itself.
        if (seen && !is_rex(prefix.value))
            return true;
        seen = seen || prefix.type == ZYDIS_PREFIX_TYPE_MANDATORY;
    }
    return false;
}

// A REX in the last place is in order; one in any earlier place has a prefix behind it. The check
// for emptiness must come first, since end() - 1 needs an element.
bool has_prefix_after_rex(const reference& theirs) {
    const auto prefixes = prefixes_of(theirs);
    return !prefixes.empty() &&
           std::any_of(prefixes.begin(), prefixes.end() - 1, [](const auto& prefix) { return is_rex(prefix.value); });
}

// The decoder has four slots, and a repeated prefix shares one, so only different values count.
bool has_five_different_prefixes(const reference& theirs) {
    std::set<u8> different;
    for (const auto& prefix : prefixes_of(theirs))
        if (!is_rex(prefix.value))
            different.insert(prefix.value);
    return different.size() >= 5;
}

bool is_for_knights_corner(const reference& theirs) {
    const ZydisISAExt extension = theirs.meta.isa_ext;
    return extension == ZYDIS_ISA_EXT_KNC || extension == ZYDIS_ISA_EXT_KNCV;
}

// None of these touches an instruction that the #VC handler emulates, as an assembler would write it.
const struct {
    const char* reason;
    bool (*applies)(const reference& theirs);
    const char* example;
    // Both are for the example as 64-bit code. A refused example has a length of 0.
    int our_result;
    u8 our_length;
} known_differences[] = {
    {"only the last legacy prefix selects a column; a processor also heeds an earlier one",
     has_displaced_mandatory_prefix, "f3 66 0f b8 c0", 0, 4},
    {"the byte after REX is the opcode; a processor ignores a REX that another prefix follows", has_prefix_after_rex,
     "48 66 90", 0, 2},
    {"a fifth different legacy prefix is the opcode; a processor takes any number", has_five_different_prefixes,
     "2e 3e 26 64 65 90", 0, 5},
    {"mod is always heeded; a processor takes it for 3 in a move of a control or debug register",
     [](const reference& theirs) { return is_legacy_0f(theirs, 0x20, 0x23) && theirs.raw.modrm.mod != 3; },
     "0f 20 40 00", 0, 4},
    {"AMD's EXTRQ and INSERTQ with immediates share their word with EVEX instructions that have none",
     [](const reference& theirs) { return is_legacy_0f(theirs, 0x78, 0x78) && theirs.raw.imm[0].size != 0; },
     "66 0f 78 c0 01 02", error_invalid, 0},
    {"the VEX instructions of the Knights Corner coprocessor are not in the published maps", is_for_knights_corner,
     "c5 f8 18 00", error_invalid, 0},
};

// This excuses the instruction whatever differs about it, so a predicate that is too wide would
// hide real mistakes.
bool is_known_difference(const reference& theirs) {
    return std::ranges::any_of(known_differences, [&](const auto& known) { return known.applies(theirs); });
}

// The immediates as they lie in the instruction: how many bytes, and which.
std::pair<unsigned, u64> joined(unsigned first_bits, u64 first, unsigned second_bits, u64 second) {
    // The cut removes the sign extension, which would otherwise spill over the second value. Two
    // 32-bit halves 0x04030201 and 0x08070605 join to the same 64 bits as one immediate
    // 0x0807060504030201, so it does not matter how a decoder splits them. After a first part of
    // 64 bits the shift wraps to 0, as a shift by 64 is undefined; an empty second part adds
    // nothing.
    const auto cut = [](u64 value, unsigned bits) { return bits < 64 ? value & (bit(bits) - 1) : value; };
    return {first_bits + second_bits, cut(first, first_bits) | cut(second, second_bits) << first_bits % 64};
}

bool same_parts(const decoded_instruction& ours, const reference& theirs) {
    const auto& [first, second] = theirs.raw.imm;
    const auto& displacement = theirs.raw.disp;
    const auto immediates = joined(8 * ours.immediate1.byte_count, ours.immediate1.value,
                                   8 * ours.immediate2.byte_count, ours.immediate2.value);
    // Zydis calls an address offset a displacement.
    if ((ours.attributes & address_offset_immediate) != 0)
        return immediates == joined(displacement.size, displacement.value, 0, 0);
    // And the last byte of a 3DNow! instruction its opcode.
    if (theirs.encoding == ZYDIS_INSTRUCTION_ENCODING_3DNOW)
        return ours.displacement.value == displacement.value && immediates == joined(8, theirs.opcode, 0, 0);
    // Only the value of the displacement is compared. Its size shows in the total length, which
    // compare checks before it calls this.
    return ours.displacement.value == displacement.value &&
           immediates == joined(first.size, first.value.u, second.size, second.value.u);
}

// Each instruction that Zydis accepts is decoded by both sides and counted as agreed or excused,
// or reported as a failure. The tests judge a sweep by these counts, so each sweep needs an object
// of its own.
class comparison {
public:
    explicit comparison(i32 decoding_mode) : mode(decoding_mode) {
        if (mode == decode_64_bit_code)
            ZydisDecoderInit(&zydis, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
        else
            ZydisDecoderInit(&zydis, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    }

    // The length of the first instruction by Zydis, or 0 when it finds none.
    usize compare(std::span<const u8> code) {
        reference theirs;
        if (ZYAN_FAILED(ZydisDecoderDecodeInstruction(&zydis, nullptr, code.data(), code.size(), &theirs)))
            return 0;
        // Ours is run only after Zydis has accepted the bytes, so what Zydis rejects is not
        // counted at all.
        decoded_instruction ours;
        const int result = parse_whole_instruction(ours, code.data(), code.size(), mode);
        // Agreement is tried first, so an instruction of a listed kind still counts as agreed when
        // both sides match. A real difference is reported once for each mnemonic; otherwise one
        // mistake could fill the log with thousands of lines.
        if (result == 0 && ours.length == theirs.length && same_parts(ours, theirs))
            ++agreed;
        else if (is_known_difference(theirs))
            ++excused;
        else if (reported.insert(theirs.mnemonic).second)
            ADD_FAILURE() << ZydisMnemonicGetString(theirs.mnemonic) << " (" << as_text(code.first(theirs.length))
                          << ") gives " << result << " and a length of " << +ours.length;
        // The length is that of Zydis even after a difference, so a caller that walks through code
        // stays in step.
        return theirs.length;
    }

    // Every opcode after `start`, each with every one of `modrm_bytes`.
    void compare_opcodes(const bytes& start, const bytes& modrm_bytes) {
        bytes code = start;
        // These two bytes are places for the opcode and ModRM, which the loops fill in. The tail
        // then supplies any SIB byte, displacement and immediates.
        code.insert(code.end(), {0, 0});
        code.insert(code.end(), std::begin(tail), std::end(tail));
        for (unsigned opcode = 0; opcode < 256; ++opcode) {
            code[start.size()] = opcode;
            for (const u8 modrm : modrm_bytes) {
                code[start.size() + 1] = modrm;
                compare(code);
            }
        }
    }

    u64 agreed = 0;
    u64 excused = 0;

private:
    static std::string as_text(std::span<const u8> code) {
        std::ostringstream text;
        for (const u8 byte : code)
            text << ' ' << std::hex << std::setw(2) << std::setfill('0') << +byte;
        // The first byte also gets a space before it, which is dropped here. The text must hold at
        // least one byte, as an accepted instruction does.
        return text.str().substr(1);
    }

    // All different, all negative, and all 3DNow! operations.
    static constexpr u8 tail[] = {0x9e, 0x8a, 0x8e, 0x90, 0x94, 0x96, 0x97, 0x9a, 0xa0, 0xa4, 0xa6, 0xa7, 0xaa};

    i32 mode;
    ZydisDecoder zydis;
    std::set<ZydisMnemonic> reported;
};

bytes every_byte() {
    bytes all(256);
    std::iota(all.begin(), all.end(), 0);
    return all;
}

// Each reg field with two registers, with a plain address, and with a SIB byte and a displacement.
bytes some_modrm_bytes() {
    // That makes 32 values. c0 and c1 have mod 3, 00 has mod 0, and 44 has mod 1 with rm 4, which
    // calls for a SIB byte and a one-byte displacement.
    bytes some;
    for (u8 reg = 0; reg < 8; ++reg)
        for (const u8 mod_and_rm : {0xc0, 0xc1, 0x00, 0x44})
            some.push_back(mod_and_rm | reg << 3);
    return some;
}

// Each test ends by counting what was compared, so that a sweep which Zydis rejects wholesale cannot pass.
class ZydisSweep : public decoder_test, public testing::WithParamInterface<i32> {
protected:
    void compare_legacy_maps(const bytes& prefixes, const bytes& modrm_bytes) {
        // REX goes after the other prefixes and right before the escape bytes or opcode, where it
        // takes effect. 32-bit code leaves it out, because 41 and 48 are instructions of their own
        // there.
        for (const bytes& rex : {bytes{}, {0x41}, {0x48}})
            if (rex.empty() || GetParam() == decode_64_bit_code)
                for (const bytes& escape : {bytes{}, {0x0f}, {0x0f, 0x38}, {0x0f, 0x3a}})
                    decoders.compare_opcodes(prefixes + rex + escape, modrm_bytes);
    }

    comparison decoders{GetParam()};
    // The first three can select a column of an opcode map, and 67 changes the address size and
    // with it the length of displacements.
    const bytes telling_prefixes = {0x66, 0xf3, 0xf2, 0x67, 0xf0, 0x2e};
};

INSTANTIATE_TEST_SUITE_P(In, ZydisSweep, testing::Values(decode_32_bit_code, decode_64_bit_code),
                         [](const auto& mode) { return mode.param == decode_64_bit_code ? "64Bits" : "32Bits"; });

TEST_P(ZydisSweep, AgreesOnEveryLegacyOpcodeWithEveryModrmByte) {
    compare_legacy_maps({}, every_byte());
    for (const u8 prefix : telling_prefixes)
        compare_legacy_maps({prefix}, every_byte());
    // In 32-bit code the sweep makes 7 * 4 * 256 * 256 = 1,835,008 attempts. The bound leaves
    // ample room for opcodes that do not exist.
    EXPECT_GT(decoders.agreed, 500'000U);
}

TEST_P(ZydisSweep, AgreesAfterEveryPairOfPrefixes) {
    // Both orders of a pair are tried, and each prefix with itself, as the last prefix has a
    // special role.
    for (const u8 first : telling_prefixes)
        for (const u8 second : telling_prefixes)
            compare_legacy_maps({first, second}, some_modrm_bytes());
    EXPECT_GT(decoders.agreed, 250'000U);
}

TEST_P(ZydisSweep, AgreesOnEverySibByte) {
    // 6b is IMUL with a one-byte immediate, so the immediate lies behind whatever ModRM and SIB
    // call for. The five last bytes are just enough for a 4-byte displacement and the immediate,
    // and being different they betray a wrong position.
    for (const bytes& prefixes : {bytes{}, {0x67}})
        for (const u8 modrm : every_byte())
            for (const u8 sib : every_byte())
                decoders.compare(prefixes + bytes{0x6b, modrm, sib, 0x81, 0x82, 0x83, 0x84, 0x85});
    // The count is exact, since each combination is a valid instruction: two prefix choices, 256
    // ModRM bytes and 256 second bytes. Even one excused difference would fail here.
    EXPECT_EQ(decoders.agreed, 2U * 256 * 256);
}

// The register fields of these prefixes are inverted: all ones name register 0, or none.
TEST_P(ZydisSweep, AgreesOnEveryVexAndXopOpcode) {
    // The low two bits are pp and the third is the vector length: 5 means a length bit of 1 and pp
    // 1.
    for (u8 length_and_pp = 0; length_and_pp < 8; ++length_and_pp) {
        for (const bytes& prefixes : {bytes{}, {0x67}, {0x64}})
            decoders.compare_opcodes(prefixes + bytes{0xc5, u8(0xf8 | length_and_pp)}, some_modrm_bytes());
        // In 32-bit code C4 and C5 are LES and LDS unless the next byte starts with two set bits,
        // which 0xe0 here and 0xf8 above provide. 8F with a map below 8 is still POP, so those
        // rounds try that instead of XOP.
        for (const u8 form : {0xc4, 0x8f})
            for (u8 map = 0; map < 32; ++map)
                for (const u8 wide : {0x00, 0x80})
                    decoders.compare_opcodes({form, u8(0xe0 | map), u8(wide | 0x78 | length_and_pp)},
                                             some_modrm_bytes());
    }
    EXPECT_GT(decoders.agreed, 50'000U);
}

// The bits in 0xf0, 0x7c and 0x08 are fixed or inverted register bits, set so that they name no
// extra register. Both mask values are needed, since gathers, for one, are not valid with mask
// register 0.
TEST_P(ZydisSweep, AgreesOnEveryEvexOpcode) {
    for (u8 map = 0; map < 8; ++map)
        for (u8 pp = 0; pp < 4; ++pp)
            for (const u8 wide : {0x00, 0x80})
                for (const u8 length : {0x00, 0x20, 0x40})
                    for (const u8 mask_register : {0, 1})
                        decoders.compare_opcodes(
                            {0x62, u8(0xf0 | map), u8(wide | 0x7c | pp), u8(length | 0x08 | mask_register)},
                            some_modrm_bytes());
    EXPECT_GT(decoders.agreed, 100'000U);
}

using Zydis = decoder_test;

TEST_F(Zydis, AgreesOnEveryInstructionOfTheCompiler) {
    const tools::elf_file program(tools::read_file(KORVA_LARGE_PROGRAM));
    comparison decoders(decode_64_bit_code);
    for (const elf::section_header& section : program.sections) {
        if ((section.sh_flags & elf::SHF_EXECINSTR) == 0)
            continue;
        // The walk goes by the lengths of Zydis. Where it finds no instruction it returns 0, and
        // the maximum still moves one byte on, or the loop would not end.
        for (auto code = program.range(section.sh_offset, section.sh_size); !code.empty();)
            code = code.subspan(std::max<usize>(decoders.compare(code), 1));
    }
    EXPECT_GT(decoders.agreed, 1'000'000U);
    // The listed differences must not occur in compiled code; one that did would need a fix in the
    // decoder, not an excuse.
    EXPECT_EQ(decoders.excused, 0U);
}

TEST_F(Zydis, DiffersWhereItIsKnownTo) {
    for (const auto& known : known_differences) {
        SCOPED_TRACE(known.reason);
        const bytes code = machine_code(known.example);
        // A new object for each example makes the count below its own. It is 1 only if the two
        // decoders really differ and an entry of the list applies, so an entry that has gone out
        // of date fails.
        comparison decoders(decode_64_bit_code);
        decoders.compare(code);
        EXPECT_EQ(decoders.excused, 1U);

        // The comparison keeps its own result to itself, so the example is decoded again to check
        // in what way ours differs.
        decoded_instruction ours;
        EXPECT_EQ(parse_whole_instruction(ours, code.data(), code.size(), decode_64_bit_code), known.our_result);
        EXPECT_EQ(ours.length, known.our_length);
    }
}

} // namespace
} // namespace korva::test
