/*
 * Checks two ways of reading the kernel's options. The scanner searches the line in place by
 * address, returns a length or a position, and copies out at most one value. The tokeniser cuts a
 * writable line into name, value and rest, and its helpers turn values into sizes, integer lists
 * and list matches. Both match whole names only, but they differ on byte 0xa0, which separates
 * parameters for the tokeniser and not for the scanner.
 */
#include "runtime/command_line.hpp"
#include "runtime/tokeniser.hpp"
#include "tests/support/fake_machine/machine_fixture.hpp"

#include <optional>

namespace korva::test {
namespace {

TEST(OptionScanner, GivesTheLastValueAndItsFullLength) {
    // The length returned is that of the whole value even when the buffer is too small: abcdef
    // gives 6 while only abc and a terminator are stored. A caller can thus detect truncation by
    // comparing the two. An absent option gives -1, an empty value 0.
    const struct {
        const char* line;
        int length;
        const char* stored;
    } cases[] = {
        {"mem=1 quiet\tmem=2G", 2, "2G"},
        {"memmap=1G mem=2G", 2, "2G"},
        {"me mem=3", 1, "3"},
        {"mem=abcdef", 6, "abc"},
        {"mem=a=\xe9", 3, "a=\xe9"},
        {"mem=1 mem=", 0, ""},
        {"mem", -1, ""},
        {"xmem=1 a=mem=1", -1, ""},
    };
    for (const auto& [line, length, stored] : cases) {
        // Filled with question marks so that the terminator must come from the scanner, also when
        // nothing is found.
        char buffer[4] = {'?', '?', '?', '?'};
        EXPECT_EQ(cmdline_scan_value(address_of(line), "mem", buffer, sizeof buffer), length) << line;
        EXPECT_STREQ(buffer, stored) << line;
    }
    EXPECT_EQ(cmdline_scan_value(0, "mem", nullptr, 4), -1);
}

TEST(OptionScanner, FindsOnlyWholeWords) {
    // Positions count from 1, which leaves 0 for not found. Control characters separate words:
    // root=x takes six places and the byte 0x01 the seventh, so the word starts at 8.
    const std::pair<const char*, int> cases[] = {
        {"nokaslr", 1},   {"root=x\x01nokaslr nokaslr", 8}, {"no nokaslr", 4}, {"xno nokaslr", 5},
        {"nokaslr=1", 0}, {"xnokaslr nokaslr\xa0", 0},      {"nokasl", 0},     {"", 0},
    };
    for (const auto& [line, position] : cases)
        EXPECT_EQ(cmdline_scan_word(address_of(line), "nokaslr"), position) << line;
    EXPECT_EQ(cmdline_scan_word(address_of(" a "), ""), 0);
    EXPECT_EQ(cmdline_scan_word(0, "nokaslr"), -1);
}

TEST(OptionScanner, StopsAtTheEndOfItsWindow) {
    // Heap blocks are 16-byte aligned, and the sanitiser guards the byte after this one.
    std::vector<char> window(0x10000, ' ');
    // The window ends 0x10000 bytes after the address rounded down to 16, so starting 15 bytes in
    // leaves 0x10000 - 15 to scan. The text fills the last six bytes with no terminator behind it.
    const u64 line = address_of(window.data()) + 15;
    std::string_view("a b=12").copy(&window.back() - 5, 6);
    char value[8];
    EXPECT_EQ(cmdline_scan_value(line, "b", value, sizeof value), 2);
    EXPECT_EQ(cmdline_scan_word(line, "a"), 0x10000 - 15 - 5);
    // A value may end with the window, but a word needs a separator or terminator after it.
    EXPECT_EQ(cmdline_scan_word(line, "b=12"), 0);
}

TEST(Tokeniser, SplitsParametersAndHonoursQuotes) {
    // Quotes are removed only at the start of a parameter or value; further in they stay but still
    // protect spaces. An equals sign in first place belongs to the name. A missing value is null,
    // an empty one is not.
    const struct {
        std::string line;
        const char* name;
        const char* value;
        const char* rest;
    } cases[] = {
        {"foo=\"bar baz\" \t next", "foo", "bar baz", "next"},
        {"\"foo bar\"", "foo bar", nullptr, ""},
        {"\"a=b c\" d", "a", "b c", "d"},
        {"a=b\"c d\"\xa0z", "a", "b\"c d\"", "z"},
        {"a=", "a", "", ""},
        {"a=\"", "a", "", ""},
        {"=a", "=a", nullptr, ""},
        {"=a=b=c", "=a", "b=c", ""},
        {"\"", "", nullptr, ""},
    };
    // Copied by value because the split writes terminators into the line, and the returned
    // pointers refer to that copy.
    for (auto [line, expected_name, expected_value, expected_rest] : cases) {
        SCOPED_TRACE(line);
        char *name, *value;
        EXPECT_STREQ(split_next_param(line.data(), &name, &value), expected_rest);
        EXPECT_STREQ(name, expected_name);
        EXPECT_STREQ(value, expected_value);
    }
}

TEST(Tokeniser, ReadsSizes) {
    // 16E would be 2 to the power 64 and saturates to UINT64_MAX. The end pointer stops at the
    // first character not used, so K without digits gives 0 and is left unread.
    const std::tuple<const char*, u64, const char*> cases[] = {
        {"4k", 4096, ""},        {"0x10M$", 16 * mib, "$"},
        {"3g", 3 * gib, ""},     {"1T", bit(40), ""},
        {"1p", bit(50), ""},     {"15E", 15ULL << 60, ""},
        {"16E", UINT64_MAX, ""}, {"K", 0, "K"},
        {"12x", 12, "x"},        {"12", 12, ""},
    };
    for (const auto& [text, size, rest] : cases) {
        const char* end;
        EXPECT_EQ(parse_size_suffixed(text, &end), size) << text;
        EXPECT_STREQ(end, rest);
    }
}

TEST(Tokeniser, ReadsIntegerLists) {
    // Element 0 holds the count and is included in the capacity, so 4 leaves room for three
    // values. Capacity 0 only counts. A reversed range ends the parsing and keeps what came before
    // it.
    const struct {
        const char* text;
        int capacity;
        std::vector<int> count_and_values;
    } cases[] = {
        {"1,3-5,9", 10, {5, 1, 3, 4, 5, 9}},
        {"-2-0,x", 10, {3, -2, -1, 0}},
        {"1,3-5,9", 0, {5}},
        {"1,5-3,9", 10, {1, 1}},
        {"1-100", 4, {3, 1, 2, 3}},
        {"1,2,3", 3, {2, 1, 2}},
        {"7,0-0x7fffffff", 10, {1, 7}},
        {"", 10, {0}},
    };
    for (const auto& [text, capacity, expected] : cases) {
        // The count is written even when the capacity is 0, so there must be at least one element.
        std::vector<int> array(std::max(capacity, 1));
        parse_int_list(text, capacity, array.data());
        array.resize(expected.size());
        EXPECT_EQ(array, expected) << text;
    }
}

TEST(Tokeniser, FindsOnlyWholeListItems) {
    for (const char* word : {"nochunk", "debug"})
        EXPECT_TRUE(option_list_contains("nochunk,debug", word));
    for (const char* word : {"deb", "debugging", "chunk"})
        EXPECT_FALSE(option_list_contains("nochunk,debug", word));
    // An empty word matches nothing, not even in an empty list.
    EXPECT_FALSE(option_list_contains("", ""));
}

} // namespace
} // namespace korva::test
