// The memory, string and number routines and the formatter, held against the C library where it has the same contract.
#include "runtime/format.hpp"
#include "runtime/memory.hpp"
#include "runtime/numbers.hpp"
#include "runtime/strings.hpp"
#include "tests/support/fake_machine/machine_fixture.hpp"

#include <cstring>
#include <numeric>
#include <random>

namespace korva::test {
namespace {

using MemoryRoutines = machine_test;

TEST_F(MemoryRoutines, AgreeWithTheCLibraryForEveryOverlap) {
    std::vector<u8> original(120);
    std::iota(original.begin(), original.end(), 1);
    for (usize count : {0, 1, 7, 8, 9, 31, 32, 33, 70})
        for (usize to = 0; to < 50; ++to) {
            std::vector<u8> expected = original, moved = original, copied = original;
            std::memmove(&expected[to], &expected[20], count);
            EXPECT_EQ(memmove(&moved[to], &moved[20], count), &moved[to]);
            memcpy(&copied[to], &copied[20], count);
            EXPECT_EQ(moved, expected);
            EXPECT_EQ(copied, expected);

            std::memset(&expected[to], 0xa7, count);
            memset(&moved[to], 0x1a7, count);
            EXPECT_EQ(moved, expected);
        }
}

TEST_F(MemoryRoutines, MemcpyWarnsOnlyOfAnOverlapFromBelow) {
    attach_console();
    char bytes[] = "abcdefgh";
    memcpy(bytes, bytes + 1, 4);
    memcpy(bytes + 4, bytes, 4);
    memmove(bytes + 1, bytes, 4);
    EXPECT_EQ(console_text(), "");
    memcpy(bytes + 3, bytes, 4);
    EXPECT_EQ(console_text(), as_warning("Avoiding potentially unsafe overlapping memcpy()!"));
}

TEST(StringRoutines, AgreeWithTheCLibrary) {
    const auto sign = [](int value) { return (value > 0) - (value < 0); };
    const char* const texts[] = {"", "a", "ab", "abc", "aab", "b", "\xff", "a\x01", "a\xff"};
    for (const char* a : texts)
        for (const char* b : texts) {
            SCOPED_TRACE(std::string(a) + "|" + b);
            EXPECT_EQ(sign(strcmp(a, b)), sign(std::strcmp(a, b)));
            EXPECT_EQ(strstr(a, b), std::strstr(a, b));
            EXPECT_EQ(strchr(a, static_cast<u8>(*b)), std::strchr(a, *b));
            for (usize count = 0; count < 5; ++count) {
                EXPECT_EQ(strncmp(a, b, count), sign(std::strncmp(a, b, count)));
                EXPECT_EQ(strnlen(a, count), ::strnlen(a, count));
            }
        }
    EXPECT_EQ(strcmp("a", ""), 97);
    EXPECT_EQ(bcmp("a\0a", "a\0b", 3), 1);
    EXPECT_EQ(bcmp("a\0a", "a\0b", 2), 0);
}

TEST(NumberReaders, PickTheBaseAndStopAtTheFirstOtherByte) {
    const struct {
        const char* text;
        u32 base;
        i64 value;
        int consumed;
    } cases[] = {
        {"0x1f", 0, 31, 4}, {"0X1Fg", 0, 31, 4}, {"0xg", 0, 0, 1},    {"0xg", 16, 0, 2},
        {"017", 0, 15, 3},  {"19", 8, 1, 1},     {"0x10", 10, 0, 1},  {"fg", 36, 15, 1},
        {"-10", 0, -10, 3}, {"+10", 0, 0, 0},    {"1\x10", 16, 1, 1}, {"18446744073709551619", 0, 3, 20},
    };
    for (const auto& [text, base, value, consumed] : cases) {
        const char* end = nullptr;
        EXPECT_EQ(parse_s64_with_base(text, &end, base), value) << text;
        EXPECT_EQ(end - text, consumed) << text;
    }
}

TEST(NumberReaders, TheStrictOneWantsNothingButANumberThatFits) {
    constexpr u64 untouched = 77;
    const struct {
        const char* text;
        u32 base;
        int result;
        u64 value;
    } cases[] = {
        {"18446744073709551615", 0, 0, UINT64_MAX},
        {"+0x10\n", 0, 0, 16},
        {"18446744073709551616x", 0, -34, untouched},
        {"10000000000000000", 16, -34, untouched},
        {"12\n\n", 0, -22, untouched},
        {"12 ", 0, -22, untouched},
        {"-1", 0, -22, untouched},
        {"+", 0, -22, untouched},
        {"0x", 16, -22, untouched},
    };
    for (const auto& [text, base, result, value] : cases) {
        u64 out = untouched;
        EXPECT_EQ(parse_u64_strict(text, base, &out), result) << text;
        EXPECT_EQ(out, value) << text;
    }
}

template <class... Arguments>
std::string formatted(const std::string& format, Arguments... arguments) {
    char buffer[100];
    const int length = bounded_format(buffer, sizeof buffer, format.c_str(), arguments...);
    return {buffer, static_cast<usize>(length)};
}

template <class... Arguments>
void expect_as_snprintf(const std::string& format, Arguments... arguments) {
    char expected[100];
    std::snprintf(expected, sizeof expected, format.c_str(), arguments...);
    ASSERT_EQ(formatted(format, arguments...), expected) << format;
}

TEST(Formatter, AgreesWithSnprintf) {
    std::mt19937_64 random(1);
    const auto pick = [&](std::initializer_list<const char*> choices) {
        return choices.begin()[random() % choices.size()];
    };
    for (int round = 0; round < 20000 && !HasFailure(); ++round) {
        std::string format = "<%";
        for (const char* flag : {"-", "+", " ", "#", "0"})
            format += random() % 4 == 0 ? flag : "";
        format += std::string(pick({"", "1", "6", "30"})) + pick({"", "", ".", ".1", ".5", ".25"});
        const std::string conversion = pick({"d", "i", "u", "o", "x", "X"});
        const u64 edges[] = {0, UINT64_MAX, bit(63), 10000, 9999'9999'9999'9999};
        u64 value = round % 4 == 0 ? edges[random() % std::size(edges)] : random() >> random() % 64;
        if (conversion == "x" || conversion == "X")
            value |= 1; // "%#x" of 0 differs on purpose

        expect_as_snprintf(format + pick({"l", "ll"}) + conversion + ">%%", value);
        expect_as_snprintf(format + pick({"", "h", "hh"}) + conversion + ">", low_half(value));
        expect_as_snprintf(format + "s>", pick({"", "ab", "abcdefgh", nullptr}));
        expect_as_snprintf(format + "c>", 'x');
        expect_as_snprintf("%0*.*d|", int(random() % 21) - 10, int(random() % 11) - 5, int(value));
    }
}

TEST(Formatter, HasItsOwnWayWithPointersAndUnknownConversions) {
    EXPECT_EQ(formatted("%#x %p %#p", 0, 0x1234UL, 0xabUL), "0x0 0000000000001234 0x00000000000000ab");
    EXPECT_EQ(formatted("a%zub", 1UL), "a");
    EXPECT_EQ(formatted("a%-5"), "a");
    EXPECT_EQ(formatted("a%cb%lc", 0, 0), std::string("a\0b\0", 4));
}

TEST(Formatter, TurnsUtf16IntoWholeUtf8Characters) {
    const char16_t broken[] = {0xdc00, 0xd83d, 'x', 0xd83d, 0};
    const char16_t unterminated[] = {'a', 0xd83d};
    EXPECT_EQ(formatted("%ls", u"Aé€😀"), "Aé€😀");
    EXPECT_EQ(formatted("%ls", broken), "��x�");
    EXPECT_EQ(formatted("%.3ls|%.4ls|%.4ls", u"A€", u"A€", u"A😀"), "A|A€|A");
    EXPECT_EQ(formatted("%.4ls|%.1ls", unterminated, unterminated), "a|a");
    EXPECT_EQ(formatted("%5ls|%-4.0lc|%lc|%ls", u"é", 0x20ac, 0xd800, nullptr), "   é|€ |�|(null)");
}

TEST(Formatter, CutsBetweenCharactersAndReturnsTheFullLength) {
    const char* const expected[] = {nullptr, "", "a", "a", "a", "a€", "a€b"};
    for (usize size = 0; size < std::size(expected); ++size) {
        std::vector<char> buffer(size, '?');
        EXPECT_EQ(bounded_format(buffer.data(), size, "a%lsb", u"€"), 5);
        EXPECT_STREQ(buffer.data(), expected[size]);
    }
}

} // namespace
} // namespace korva::test
