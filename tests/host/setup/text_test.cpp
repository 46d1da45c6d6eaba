// What the setup program prints, and what it reads from the command line.
#include "runtime/serial_port.hpp"
#include "setup/command_line.hpp"
#include "setup/format.hpp"
#include "setup/memory.hpp"
#include "tests/support/scripted_bios/scripted_bios.hpp"

#include <cstdio>
#include <cstring>

namespace korva::test {
namespace {

using namespace setup;

template <class... Arguments>
std::string formatted(const std::string& format, Arguments... arguments) {
    char buffer[100];
    // The formatter is given no buffer size, so results here must stay under 100 characters; it
    // returns the length without the terminator.
    const int length = setup_format_to_buffer(buffer, format.c_str(), arguments...);
    EXPECT_EQ(length, int(std::strlen(buffer)));
    return buffer;
}

template <class Argument>
void expect_as_snprintf(const std::string& format, Argument argument) {
    char expected[100];
    std::snprintf(expected, sizeof expected, format.c_str(), argument);
    EXPECT_EQ(formatted(format, argument), expected) << format << " of " << argument;
}

using SetupFormat = setup_test;

TEST_F(SetupFormat, AgreesWithTheCLibraryOnNumbersAndTexts) {
    for (const std::string flags : {"", "-", "+", " ", "+ ", "0", "0-", "+0", "#", "#0", "-#"})
        for (const char* width : {"", "1", "14"})
            for (const char* kind : {"d", "i", "u", "o", "x", "X", "hd", "hx", ".7d", ".7X"})
                for (const int value : {1, 80, -5, 0x18765, INT32_MAX, INT32_MIN + 8})
                    if (kind[0] != '.' || !flags.ends_with('0'))
                        expect_as_snprintf("<%" + flags + width + kind + ">", value);
    for (const char* format : {"%s", "%7s|", "%-7s|", "%2s", "%.2s", "%6.s|", "%-6.9s|"})
        expect_as_snprintf(format, "VESA");
    for (const char* format : {"%c", "%3c|", "%-3c|", "100%% %c"})
        expect_as_snprintf(format, 'k');
    expect_as_snprintf("%d", INT32_MIN);
}

TEST_F(SetupFormat, HasItsOwnRulesAtTheEdges) {
    // The C library would print nothing for %.0d of 0, a bare 0 for %#x and %#o of 0, and "   007"
    // for the last.
    EXPECT_EQ(formatted("%x %.0d %#x %#o %06.3d", 0, 0, 0, 0, 7), "0 0 0x0 00 000007");
    // A negative width from an argument justifies to the left, but a negative precision counts as
    // zero, so "gone" prints nothing.
    EXPECT_EQ(formatted("%*d|%*d|%.*s|%ld %Lu", 3, 1, -3, 2, -1, "gone", -4, 5), "  1|2  ||-4 5");
    EXPECT_EQ(formatted("%p %6p", pointer_at(0x12ab), pointer_at(0x12ab)), "000012AB   12AB");
    // An unknown conversion prints its percent sign and letter, loses flags and width, and takes
    // no argument, so the 1 is left for %d.
    EXPECT_EQ(formatted("%q %-5q %d %", 1), "%q %q 1 %");
    int so_far = 0;
    EXPECT_EQ(formatted("%4d%n!", 1, &so_far), "   1!");
    EXPECT_EQ(so_far, 4);

    char buffer[8];
    // The result fills all 8 bytes and leaves no room for a terminator, so the text is taken from
    // the returned end.
    char* const end = setup_format_number(buffer, 255, 16, 8, 3, format_alternate | format_left_justify);
    EXPECT_EQ(std::string(buffer, end), "0X0FF   ");
}

TEST_F(SetupFormat, PrintsOnTheScreenAndOnceThereIsOneOnTheSerialPort) {
    EXPECT_EQ(setup_print("%s\n", "one"), 4);
    serial_port_init(0x2f8, 38400);
    // The count is 1500 + 2: the carriage return added before the newline is not counted.
    EXPECT_EQ(setup_print("%-1500d\xe9\n", 2), 1502);

    const std::string second = "2" + std::string(1499, ' ') + "\xe9\r\n";
    EXPECT_EQ(pc.printed, "one\r\n" + second);
    EXPECT_EQ(machine.uarts[0x2f8].sent, second);
    EXPECT_EQ(machine.uarts[0x2f8].divisor, 3);
}

using SetupCommandLine = setup_test;

TEST_F(SetupCommandLine, FindsValuesAndWholeWords) {
    give_command_line("q quiet\tedd=off debug=1 edd=skipping");
    char value[8];
    // The last edd wins, and the full length 8 is returned although the buffer holds 7 characters
    // and a terminator.
    EXPECT_EQ(setup_option_value("edd", value, sizeof value), 8);
    EXPECT_STREQ(value, "skippin");
    EXPECT_EQ(setup_option_value("quiet", value, sizeof value), -1);
    // A flag's result is its position counted from 1; the lone q is no match for quiet.
    EXPECT_EQ(setup_option_flag("quiet"), 3);
    EXPECT_EQ(setup_option_flag("debug"), 0);
}

TEST_F(SetupCommandLine, EndsWithItsSegment) {
    // The address is offset 13 of segment 0x4000. The spaces end at offset 0xfffa, so "edd=of"
    // takes the segment's last six bytes and the rest lies beyond it.
    constexpr u32 address = 0x4000d;
    give_command_line(std::string(0x10000 - 13 - 6, ' ') + "edd=off quiet", address);
    char value[8];
    EXPECT_EQ(command_line_value(address, "edd", value, sizeof value), 2);
    EXPECT_STREQ(value, "of");
    EXPECT_EQ(command_line_flag(address, "quiet"), 0);
}

TEST_F(SetupCommandLine, ChoosesTheSerialConsoleWhereRealModeCanReadIt) {
    // Divisors are 115200 over the speed. The last option wins, and a missing speed or one past 32
    // bits falls back to 9600, which gives 12. Text at 1 MiB is not read, so no port is chosen.
    const struct {
        const char* text;
        u32 address, port;
        u16 divisor;
    } cases[] = {
        {"earlyprintk=serial,ttyS1,115200", 0xfff00, 0x2f8, 1},
        {"earlyprintk=ttyS0,57600 earlyprintk=ttyS", 0x30000, 0x3f8, 12},
        {"console=uart,io,0x3f8,4294967296", 0x30000, 0x3f8, 12},
        {"earlyprintk=serial", 0x100000, 0, 0},
    };
    for (const auto& [text, address, port, divisor] : cases) {
        SCOPED_TRACE(text);
        reset_pc();
        give_command_line(text, address);
        early_serial_options();
        EXPECT_EQ(serial_console_port, port);
        EXPECT_EQ(machine.uarts[port].divisor, divisor);
    }
}

TEST_F(SetupCommandLine, ReadsStrictNumbersOf32Bits) {
    u32 value = 0;
    EXPECT_EQ(parse_u32_strict("+0xffffffff\n", 0, &value), 0);
    EXPECT_EQ(parse_u32_strict("4294967296", 10, &value), error_out_of_range);
    EXPECT_EQ(parse_u32_strict("12k", 10, &value), error_invalid);
    // Neither failed call has touched the value stored by the first.
    EXPECT_EQ(value, UINT32_MAX);
}

TEST(SetupMemory, CopiesAndFillsJustTheBytesAskedFor) {
    char text[] = "..............";
    setup::memcpy(text + 1, "abcdefghijklm", 11);
    setup::memset(text + 2, '-', 3);
    EXPECT_STREQ(text, ".a---efghijk..");
}

} // namespace
} // namespace korva::test
