// What no whole boot shows of the stub's log, its page allocators and its other services.
#include "efi_stub/log.hpp"
#include "efi_stub/page_protection.hpp"
#include "efi_stub/pages.hpp"
#include "efi_stub/secure_boot.hpp"
#include "tests/host/efi_stub/stub_fixture.hpp"

namespace korva::test {
namespace {

using std::string;
using std::u16string;

TEST_ON_BOTH_FIRMWARES(Log);

// A format may open with byte 1 and a level. Levels 0 and 4 gain the prefix, 5 is dropped with
// result 0, and `c` prints bare. 8 is no level, so both marker bytes are printed and counted,
// which with `a` makes 3. The prefix is left out of the result, and 256 characters are cut to 255
// and give -1.
TEST_P(Log, FiltersByLevelAndSaysWhenItCuts) {
    const string longest(255, 'x');
    const struct {
        const char* format;
        string argument, printed;
        int result;
    } cases[] = {
        {"\0010%s", "a", "EFI stub: a", 1},
        {"\0014%s", longest, "EFI stub: " + longest, 255},
        {"\0015%s", "a", "", 0},
        {"\001c%s", "a", "a", 1},
        {"\0018%s", "a", "\0018a", 3},
        {"\001", "", "\001", 1},
        {"%s", longest + "y", longest + "[Message truncated]\n", -1},
    };
    for (const auto& [format, argument, printed, result] : cases) {
        fw->printed.clear();
        call([&] { EXPECT_EQ(efi::stub_log(format, argument.c_str()), result); });
        EXPECT_EQ(fw->console_text(), printed);
    }
}

// A piece closes once it holds 126 units, and a pair may still start after 125, so 127 is the
// most. Thus 300 letters go as 126, 126 and 48, while 125 letters and a line break stay together.
// A byte that starts no valid sequence is sent as a unit of its own value, 0xc0 as U+00C0, and
// decoding goes on with the next byte.
TEST_P(Log, SendsUtf16InPiecesThatSplitNoCharacter) {
    const auto xs = [](usize count) { return u16string(count, 'x'); };
    const std::pair<string, std::vector<u16string>> cases[] = {
        {"", {}},
        {"a\nb", {u"a\r\nb"}},
        {"\u0080\u07ff\u0800\uffff\U00010000\U0010ffff", {u"\u0080\u07ff\u0800\uffff\U00010000\U0010ffff"}},
        // Too long, a surrogate, too high, five bytes, cut short.
        {"\xc0\x80 \xe0\x9f\xbf \xf0\x8f\xbf\xbf", {u"\xc0\x80 \xe0\x9f\xbf \xf0\x8f\xbf\xbf"}},
        {"\xed\xa0\x80 \xf4\x90\x80\x80", {u"\xed\xa0\x80 \xf4\x90\x80\x80"}},
        {"\xf8\x88\x80\x80\x80 \xff \xe2\x82 \xe2\x82", {u"\xf8\x88\x80\x80\x80 \xff \xe2\x82 \xe2\x82"}},
        {string(300, 'x'), {xs(126), xs(126), xs(48)}},
        {string(125, 'x') + "\U0001f600y", {xs(125) + u"\U0001f600", u"y"}},
        {string(125, 'x') + "\n", {xs(125) + u"\r\n"}},
    };
    for (const auto& [text, pieces] : cases) {
        fw->printed.clear();
        call([&] { efi::console_write_utf8(pointer_at<char>(fw->keep(packed(text, '\0')))); });
        EXPECT_EQ(fw->printed, pieces);
    }
}

TEST_ON_BOTH_FIRMWARES(Pages);

// The limit is the last byte that may be used, and one page and a byte take two pages. With limit
// - 1 they end exactly at 100 MiB. With limit - 2 the last page is no longer whole, so they move
// one page down.
TEST_P(Pages, BelowALimitEndWithTheLastWholePage) {
    constexpr u64 limit = 100 * mib;
    for (const auto& [highest, expected] : {std::pair{limit - 2, limit - 3 * page_size},
                                            {limit - 1, limit - 2 * page_size},
                                            {limit, limit - 2 * page_size}}) {
        call([&] {
            u64 address = 0;
            ASSERT_EQ(efi::alloc_pages_below(page_size + 1, &address, highest), efi::EFI_SUCCESS);
            EXPECT_EQ(address, expected);
            // Size 0 comes first, while the pages are still held. The next call must round up as
            // the allocation did, or one page would stay behind.
            efi::free_pages_range(0, address);
            efi::free_pages_range(page_size + 1, address);
        });
        EXPECT_THAT(fw->pages, IsEmpty());
    }
}

// The floor is 3 MiB + 1. With 2 MiB alignment the range at 2 MiB could start only at 4, and the
// one at 33 only at 34, with 1 MiB left in each. The three between them are passed over for their
// type or attributes, so only 42 and 52 MiB have room.
TEST_P(Pages, AboveALimitComeFromTheFirstRangeThatGivesThem) {
    fw->memory = {
        {conventional_memory, 2 * mib, 3 * mib},
        {boot_services_data, 8 * mib, 8 * mib},
        {conventional_memory, 16 * mib, 8 * mib, memory_hot_pluggable},
        {conventional_memory, 24 * mib, 8 * mib, memory_specific_purpose},
        {conventional_memory, 33 * mib, 2 * mib},
        {conventional_memory, 41 * mib, 3 * mib},
        {conventional_memory, 51 * mib, 3 * mib},
    };
    // The first request, for 42 MiB, fails, and the allocator must go on to 52 MiB. The second
    // allocation then gets 42, and the third finds nothing.
    fw->refuse("AllocatePages", device_error, 0);
    const auto allocate = [this](u64 size, u64 alignment) {
        u64 address = 0;
        call([&] {
            const efi::status result = efi::alloc_pages_lowest_above(size, alignment, &address, 3 * mib + 1);
            EXPECT_EQ(result, address != 0 ? efi::EFI_SUCCESS : efi::EFI_NOT_FOUND);
        });
        return address;
    };
    EXPECT_EQ(allocate(2 * mib - 1, 2 * mib), 52 * mib);
    EXPECT_EQ(allocate(2 * mib, 2 * mib), 42 * mib);
    EXPECT_EQ(allocate(2 * mib, 2 * mib), 0U);
    EXPECT_EQ(allocate(1, 1), 3 * mib + page_size);
    EXPECT_THAT(fw->pool, IsEmpty());
}

TEST_ON_BOTH_FIRMWARES(Protection);

TEST_P(Protection, OfARangeCoversWholePages) {
    add(*fw, memory_attributes{});
    call([] {
        efi::find_protection_services();
        // The 16 bytes run from 0xff8 to 0x1008 and touch two pages, hence 0x2000 bytes from the
        // start of the first.
        EXPECT_EQ(efi::make_range_executable(5 * gib + 0xff8, 0x10), efi::EFI_SUCCESS);
    });
    EXPECT_THAT(fw->arguments_of("SetMemoryAttributes"),
                ElementsAre(call_arguments{5 * gib, 0x2000, memory_read_only}));
}

// The code turns read-only before it turns executable, so a failure between the two steps still
// leaves no page with both rights.
TEST_P(Protection, OfAnImageLeavesNoPartBothWritableAndExecutable) {
    constexpr u64 start = 5 * gib, length = 3 * mib, code = mib;
    const call_arguments code_read_only{start, code, memory_read_only},
        code_executable{start, code, memory_not_executable},
        data_not_executable{start + code, length - code, memory_not_executable};
    // Calls count from 0. When call 0 fails nothing is changed or printed; 1 reads the attributes,
    // 2 makes the code read-only, and 3 is the last change. A failed request still shows up among
    // the recorded arguments.
    const struct {
        u64 attributes;
        std::optional<usize> failing_call;
        std::vector<call_arguments> set, cleared;
        const char* message = "";
    } cases[] = {
        {memory_not_executable, {}, {code_read_only}, {code_executable}},
        {0, {}, {code_read_only, data_not_executable}, {}},
        {0, 0, {}, {}},
        {0, 1, {}, {}, "WARNING: Failed to retrieve memory attributes for image region: 0x8000000000000007\n"},
        {0, 2, {code_read_only}, {}, "WARNING: Failed to remap code region read-only\n"},
        {0, 3, {code_read_only, data_not_executable}, {}, "WARNING: Failed to remap data region non-executable\n"},
        {memory_not_executable,
         3,
         {code_read_only},
         {code_executable},
         "WARNING: Failed to remap code region executable\n"},
    };
    for (const auto& [attributes, failing_call, set, cleared, message] : cases) {
        // The recorded arguments belong to the firmware object, so each case needs a new one, and
        // the protocol has to be added after that.
        restart();
        add(*fw, memory_attributes{attributes});
        fw->failing_call = failing_call;
        call([] { efi::protect_image_sections(start, length, code); });
        EXPECT_EQ(fw->arguments_of("SetMemoryAttributes"), set);
        EXPECT_EQ(fw->arguments_of("ClearMemoryAttributes"), cleared);
        EXPECT_EQ(messages(), message);
    }
}

TEST_ON_BOTH_FIRMWARES(SecureBootState);

TEST_P(SecureBootState, IsAskedForOnlyOnce) {
    call([] { EXPECT_EQ(efi::query_secure_boot_state(), secure_boot::disabled); });
    // The variable appears only after the first answer. The second run must still say disabled,
    // which shows that the answer is kept from one run to the next.
    fw->variables[{u"SecureBoot", global_variable_guid}] = {{1}};
    call([] { EXPECT_EQ(efi::query_secure_boot_state(), secure_boot::disabled); });
}

} // namespace
} // namespace korva::test
