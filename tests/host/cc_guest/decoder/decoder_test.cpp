// What the comparison with Zydis cannot show: refusals, the record's other fields, and encodings newer than Zydis.
#include "tests/host/cc_guest/decoder/decoder_fixture.hpp"

namespace korva::test {
namespace {

using testing::ElementsAreArray;

constexpr i32 in_32 = decode_32_bit_code;
constexpr i32 in_64 = decode_64_bit_code;

// One record serves for several decodings, so a test must read what it needs before it decodes
// again.
class Decoder : public decoder_test {
protected:
    int decode(const char* text, i32 mode = in_64) {
        code = machine_code(text);
        return parse_whole_instruction(instruction, code.data(), code.size(), mode);
    }

    // This only resets the record. The stage functions then read what they need, so a test can
    // watch how far each one gets.
    void start(const char* text, bool long_mode = true) {
        code = machine_code(text);
        decoder_reset(instruction, code.data(), code.size(), long_mode);
    }

    // The record's cursor points into these bytes, so they have to outlive the staged calls.
    std::vector<u8> code;
    decoded_instruction instruction;
};

TEST_F(Decoder, FindsTheOpcodeAndTheSizesAndMissesNoByte) {
    // The opcode's bytes are held lowest first, so 0f a2 reads as 0xa20f, while VEX, EVEX and XOP
    // forms give the opcode byte alone. REX.W outranks 66: "66 48 ef" has an operand size of 8,
    // not 2.
    const struct {
        const char* text;
        i32 mode;
        i32 opcode;
        u8 operand_size;
        u8 address_size;
    } cases[] = {
        {"e4 80", in_64, 0xe4, 4, 8},
        {"66 66 ef", decode_own_code, 0xef, 2, 8},
        {"66 48 ef", in_64, 0xef, 8, 8},
        {"f3 67 67 6e", in_64, 0x6e, 4, 4},
        {"67 a1 01 02", 3, 0xa1, 4, 2},
        {"0f 01 f9", in_64, 0x010f, 4, 8},
        {"66 0f 3a 0f 84 24 01 02 03 04 05", in_64, 0x0f3a0f, 2, 8},
        {"0f 0b 6b 76 6d 0f a2", in_64, 0xa20f, 4, 8},
        {"0f 0b 78 65 6e 66 ed", in_32, 0xed, 2, 4},
        {"48 b8 01 02 03 04 05 06 07 08", in_64, 0xb8, 8, 8},
        {"c8 10 00 01", in_64, 0xc8, 4, 8},
        {"9a 01 02 03 04 05 06", in_32, 0x9a, 4, 4},
        {"9a", in_64, 0x9a, 4, 8}, // no such instruction, so no operands
        {"66 ff d0", in_64, 0xff, 8, 8},
        {"ff d0", in_32, 0xff, 4, 4},
        {"ff c0", in_64, 0xff, 4, 8},
        {"8f c0", in_64, 0x8f, 8, 8},
        {"8f ea f8 10 c0 01 02 03 04", in_64, 0x10, 8, 8},
        {"c5 f8 77", in_64, 0x77, 4, 8}, // the top bit of the second byte is not W
        {"c4 e2 f8 f2 c0", in_64, 0xf2, 8, 8},
        {"c4 e2 f8 f2 c0", in_32, 0xf2, 4, 4},
        {"62 f1 7c 89 10 c0", in_64, 0x10, 4, 8},
        // APX and the MSR instructions with an immediate.
        {"d5 08 b8 01 02 03 04 05 06 07 08", in_64, 0xb8, 8, 8},
        {"f3 d5 80 b8 c0", in_64, 0xb8, 4, 8},
        {"62 f4 7c 08 81 c0 01 02 03 04", in_64, 0x81, 4, 8},
        {"62 f4 7d 08 81 c0 01 02", in_64, 0x81, 2, 8},
        {"62 f4 fd 08 81 c0 01 02 03 04", in_64, 0x81, 8, 8},
        {"62 f4 7d 08 f7 c0 01 02", in_64, 0xf7, 2, 8},
        {"62 fc 7d 08 66 c0", in_64, 0x66, 4, 8}, // ADCX, whose 66 is no size; and bit 3 is no part of the map
        {"c4 e7 7b f8 c0 01 02 03 04", in_64, 0xf8, 4, 8},
    };
    for (const auto& [text, mode, opcode, operand_size, address_size] : cases) {
        SCOPED_TRACE(text);
        ASSERT_EQ(decode(text, mode), 0);
        // The text ends with the instruction, so a wrongly sized immediate shows here. "9a 01 02
        // 03 04 05 06" is 7 bytes only with a 4-byte offset and a 2-byte selector.
        EXPECT_EQ(instruction.length, code.size());
        EXPECT_EQ(instruction.opcode.value, opcode);
        EXPECT_EQ(instruction.operand_size, operand_size);
        EXPECT_EQ(instruction.address_size, address_size);

        // Cut short, an emulation prefix is a whole UD2.
        for (auto end = code.begin() + instruction.emulation_prefix_length; end != code.end(); ++end) {
            // A copy of the exact size lets the sanitiser catch a read beyond the cut. The loop
            // takes its starting point from the record once, before the call below overwrites it.
            const std::vector<u8> cut(code.begin(), end);
            EXPECT_EQ(parse_whole_instruction(instruction, cut.data(), cut.size(), mode), error_no_data) << cut.size();
        }
    }
}

TEST_F(Decoder, ExtendsTheSignOfEveryImmediateButASelector) {
    // 80 becomes -128. The ENTER operands f0 ff and fe become -16 and -2. In the far jump, the
    // offset fe ff becomes -2, but the selector 00 80 stays 0x8000, which is positive.
    const struct {
        const char* text;
        i32 first;
        i32 second;
    } cases[] = {{"e4 80", -128, 0}, {"c8 f0 ff fe", -16, -2}, {"66 ea fe ff 00 80", -2, 0x8000}};
    for (const auto& [text, first, second] : cases) {
        SCOPED_TRACE(text);
        ASSERT_EQ(decode(text, in_32), 0);
        EXPECT_EQ(instruction.immediate1.value, first);
        EXPECT_EQ(instruction.immediate2.value, second);
    }
}

TEST_F(Decoder, KeepsEveryPrefixAndPutsTheLastOneLast) {
    // A repeated prefix takes no new slot, and the last one read is put in the fourth. In the
    // final case 2e, 66, 67 and f3 fill the slots; then the second 66 changes places with f3. With
    // fewer than four, the last is copied there and also keeps its own slot.
    const struct {
        const char* text;
        const char* slots;
        bool repeats;
    } cases[] = {
        {"6e", "00 00 00 00", false},
        {"66 66 6f", "66 00 00 66", false},
        {"f2 2e 6e", "f2 2e 00 2e", true},
        {"2e 66 67 f3 66 6f", "2e f3 67 66", true},
    };
    for (const auto& [text, slots, repeats] : cases) {
        SCOPED_TRACE(text);
        start(text);
        // This call has to come first: start has read nothing yet, and the question itself makes
        // the decoder collect the prefixes.
        EXPECT_EQ(carries_rep_prefix(instruction), repeats);
        EXPECT_THAT(instruction.legacy_prefixes.bytes, ElementsAreArray(machine_code(slots)));
        // Repeated prefixes count here although they share a slot: the last text has five prefix
        // bytes in four slots.
        EXPECT_EQ(instruction.legacy_prefixes.byte_count, code.size() - 1);
    }
}

// The texts have bytes enough to reach the refusal, so the error is error_invalid and not
// error_no_data.
TEST_F(Decoder, RefusesAnOpcodeInTheWrongEncoding) {
    for (const char* text : {
             "66 0f 38 18 00", // needs VEX
             "f2 0f 6f c0",    // needs EVEX
             "c5 fb 6f c0",    // the same, and VEX will not do
             "c5 f8 a2",       // CPUID has no VEX form
             "c5 f8 ae 00",    // nor has FXSAVE, though others of its group do
             "c4 e0 78 10 c0", // no map 0
             "c4 e7 79 f8 c0", // no 66 column in map 7
             "c4 e8 78 85 c0", // map 8 is for XOP
             "8f e8 78 00 c0", // nothing at this place of it
             "8f eb 78 10 c0", // no map 11
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decode(text), error_invalid);
        // The attributes are cleared even where the tables have a word: 0f 38 18 with 66 has
        // 0x308000 there, yet the refused instruction is left with 0.
        EXPECT_EQ(instruction.attributes, 0U);
    }
}

TEST_F(Decoder, ReadsAtMostFifteenBytes) {
    // Fourteen prefixes and the opcode make exactly 15 bytes, and the sixteenth is left alone.
    // With one prefix more the opcode would be the sixteenth byte, which counts as missing
    // although the buffer holds it.
    EXPECT_EQ(decode("66 66 66 66 66 66 66 66 66 66 66 66 66 66 90 90"), 0);
    EXPECT_EQ(decode("66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90"), error_no_data);
    // A negative size must count as no bytes, not as a huge unsigned number.
    EXPECT_EQ(parse_whole_instruction(instruction, &code.back(), -1, in_64), error_no_data);
}

TEST_F(Decoder, RunsEachStageOnceInWhateverOrderItIsAskedFor) {
    // The bytes are a prefix, the opcode, ModRM, SIB, a one-byte displacement and a two-byte
    // immediate. Asking for SIB first reads ModRM on the way, hence 4; asking for the immediates
    // reads the displacement too, hence 7.
    start("66 81 44 24 08 01 02");
    for (const auto& [stage, bytes_read] : {std::pair{&ensure_opcode, 2},
                                            {&ensure_prefixes, 2},
                                            {&parse_sib_byte, 4},
                                            {&parse_modrm_byte, 4},
                                            {&ensure_opcode, 4},
                                            {&ensure_immediates, 7},
                                            {&parse_sib_byte, 7},
                                            {&parse_displacement, 7},
                                            {&decoded_length, 7}}) {
        // A stage that has already run must succeed again without moving the cursor.
        EXPECT_EQ(stage(instruction), 0);
        EXPECT_EQ(instruction.cursor - code.data(), bytes_read);
    }
    EXPECT_EQ(instruction.length, 7);
}

TEST_F(Decoder, KnowsAnAddressRelativeToRip) {
    // Only mod 0 with rm 5 in 64-bit code is relative. In 32-bit code the same byte means a plain
    // address, 4d has mod 1, and 04 passes the matter to a SIB byte. When ModRM is missing, the
    // answer is false. The displacements are left out, so the answer cannot depend on them.
    const struct {
        const char* text;
        bool long_mode;
        bool relative;
    } cases[] = {{"8b 0d", true, true},
                 {"8b 0d", false, false},
                 {"8b 4d", true, false},
                 {"8b 04 25", true, false},
                 {"8b", true, false}};
    for (const auto& [text, long_mode, relative] : cases) {
        start(text, long_mode);
        EXPECT_EQ(modrm_is_rip_relative(instruction), relative) << text;
    }
}

using OpcodeTables = decoder_test;

TEST_F(OpcodeTables, HoldTheWordsThatTheNotationStandsFor) {
    // The word of one byte leads to the table for the next, so the lookups go down level by level,
    // each with the word found before.
    const u32 after_0f = primary_opcode_flags(0x0f);
    const u32 after_0f38 = escape_opcode_flags(0x38, 0, after_0f);
    const u32 after_0f3a = escape_opcode_flags(0x3a, 0, after_0f);
    const u32 group_0f00 = escape_opcode_flags(0x00, 0, after_0f);
    // The wanted words are plain numbers so that the check does not lean on the names of the
    // flags. Arguments outside the tables, such as map 32 or column 4, must give 0. The groups
    // take a whole ModRM byte, hence the shift of 3 that puts the number in its reg field.
    const std::pair<u32, u32> found_and_wanted[] = {
        {primary_opcode_flags(0x8f), 0x18111},
        {primary_opcode_flags(0xa0), 0x840000},
        {primary_opcode_flags(0xc8), 0x22000},
        {primary_opcode_flags(0xea), 0x4805000},
        {escape_opcode_flags(0x01, 2, after_0f), 0x8580},
        {escape_opcode_flags(0x10, 0, after_0f), 0x188000},
        {escape_opcode_flags(0x6f, 0, after_0f), 0x88000},
        {escape_opcode_flags(0x6f, 2, after_0f), 0x108000},
        {escape_opcode_flags(0x6f, 3, after_0f), 0x508000},
        {escape_opcode_flags(0x77, 0, after_0f), 0x100000},
        {escape_opcode_flags(0x8f, 1, after_0f), 0x816000},
        {escape_opcode_flags(0xba, 0, after_0f), 0x9b80},
        {escape_opcode_flags(0x18, 0, after_0f38), 0x80000},
        {escape_opcode_flags(0x18, 1, after_0f38), 0x308000},
        {escape_opcode_flags(0x0f, 0, after_0f3a), 0x89000},
        {vex_opcode_flags(0x0f, 3, 1), 0x109000},
        {vex_opcode_flags(0x01, 4, 0), 0x2588000},
        {vex_opcode_flags(0x01, 4, 1), 0x2508000},
        {vex_opcode_flags(0x81, 4, 1), 0x250e080},
        {vex_opcode_flags(0xf8, 7, 0), 0x80000},
        {vex_opcode_flags(0xf8, 7, 3), 0x10b000},
        {vex_opcode_flags(0x10, 32, 0), 0},
        {vex_opcode_flags(0x10, 1, 4), 0},
        {xop_opcode_flags(0x01, 9), 0x108e00},
        {xop_opcode_flags(0x10, 10), 0x10b000},
        {xop_opcode_flags(0x10, 7), 0},
        {xop_opcode_flags(0x10, 32), 0},
        {group_opcode_flags(6 << 3, 0, group_0f00), 0x88000},
        {group_opcode_flags(6 << 3, 1, group_0f00), 0x8000},
        {group_opcode_flags(1 << 3, 0, primary_opcode_flags(0xf7)), 0xe000},
    };
    for (const auto& [found, wanted] : found_and_wanted)
        EXPECT_EQ(found, wanted) << std::hex << found << " is not " << wanted;
}

} // namespace
} // namespace korva::test
