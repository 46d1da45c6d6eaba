/*
 * Checks early output from the choice of a port to the final halt. The command line selects a UART
 * and its divisor, after which text printing sends to that port and, if a text screen is set up,
 * to its cells as well. Both outputs are held in globals, so each case begins from a reset machine
 * and needs port access installed before anything is printed. Halting with an error uses the same
 * printing path and stays silent when neither output exists.
 */
#include "runtime/console.hpp"
#include "runtime/port_access.hpp"
#include "runtime/report.hpp"
#include "runtime/serial_port.hpp"
#include "tests/support/fake_machine/machine_fixture.hpp"

namespace korva::test {
namespace {

using testing::ElementsAre;

using SerialConsole = machine_test;

TEST_F(SerialConsole, IsChosenByTheCommandLine) {
    constexpr u16 divisor_before = 3;
    // The divisor is 115200 divided by the rate, so the default of 9600 gives 12 and 38400 gives
    // 3. A port from earlyprintk wins over console=. A console= option without a rate keeps the
    // divisor that the UART already holds, unless that is 0.
    const struct {
        const char* command_line;
        u32 port;
        u16 divisor;
    } cases[] = {
        {"earlyprintk=serial", 0x3f8, 12},
        {"earlyprintk=serial,ttyS1,115200", 0x2f8, 1},
        {"earlyprintk=,ttyS1", 0x2f8, 12},
        {"earlyprintk=ttyS2,300", 0x3f8, 384},
        {"earlyprintk=serial,0x2e8,57600", 0x2e8, 2},
        {"earlyprintk=serial,0x,38400", 0x3f8, 12},
        {"earlyprintk=serial,230400", 0x3f8, 0},
        {"earlyprintk=ttyS0,57600 earlyprintk=ttyS", 0x3f8, 12}, // the first value's rate is still in the buffer
        {"earlyprintk=serial,ttyS0 console=uart,io,0x2f8", 0x3f8, 12},
        {"earlyprintk=vga console=uart8250,io,0x2f8,38400", 0x2f8, 3},
        {"console=uart,io,0x2f8", 0x2f8, divisor_before},
        {"console=uart,io,0x3f8", 0x3f8, 12}, // its latch holds 0
        {"console=uart,io,0x3f8,4294967296", 0x3f8, 12},
        {"console=uart,io,0", 0, 0},
        {"console=ttyS0", 0, 0},
    };
    for (const auto& [command_line, port, divisor] : cases) {
        SCOPED_TRACE(command_line);
        reset_machine();
        machine.uarts[0x2f8].divisor = divisor_before;
        set_command_line(make_record(), command_line);
        install_default_port_access();
        serial_console_from_cmdline();

        EXPECT_EQ(serial_console_port, port);
        EXPECT_EQ(machine.uarts[port].divisor, divisor);
        // 0x03 means eight data bits, no parity and one stop bit. It also shows that the divisor
        // latch, opened by bit 7, has been closed again.
        EXPECT_EQ(machine.uarts[port].line_control, port != 0 ? 0x03 : 0);
        // A UART has eight registers, so clearing the low three bits must give the chosen base.
        // Probing any other port would fail here.
        for (const port_write& write : machine.port_writes)
            EXPECT_EQ(write.port & ~7U, port);
    }
}

TEST_F(SerialConsole, SendsEvenToAUartThatIsNeverReady) {
    attach_console();
    fake_uart& uart = machine.uarts[0x3f8];
    uart.ever_ready = false;
    early_print_text("a\n");
    EXPECT_EQ(uart.sent, "a\r\n");
    // The line feed is sent as two bytes, so three are sent in all. Each waits for 65535 status
    // reads and is then written regardless, so a dead port slows the boot but cannot hang it.
    EXPECT_EQ(uart.status_reads, 3 * 65535U);
}

TEST_F(SerialConsole, PrintsNumbers) {
    attach_console();
    early_print_hex64(0x1f);
    early_print_decimal(0);
    // The arguments are value, base and least number of digits: 35 is z in base 36, padded with
    // zeros to three places.
    early_print_number(35, 36, 3);
    early_print_decimal(UINT64_MAX);
    EXPECT_EQ(console_text(), "000000000000001f"
                              "0"
                              "00z"
                              "18446744073709551615");
}

// Four columns by three rows, with every attribute byte a '.', in a block that the sanitiser guards.
class TextScreen : public machine_test {
protected:
    TextScreen() {
        install_default_port_access();
        text_screen_columns = 4;
        text_screen_rows = 3;
        // The screen pointer refers to the vector's own storage, so cells must not be resized
        // during a test.
        text_screen_memory = cells.data();
        crt_index_port = 0x3d4;
    }

    std::string shown() const { return {cells.begin(), cells.end()}; }

    std::vector<u8> cells = std::vector<u8>(4 * 3 * 2, '.');
    display_info& display = make_record().display_info;
};

// Starting on row 1, abcd fills the row and e wraps to row 2. The line feed then scrolls
// everything up by one and blanks the last row, writing spaces but leaving the attribute bytes
// alone.
TEST_F(TextScreen, WrapsScrollsAndMovesTheCursor) {
    display.cursor_row = 1;
    early_print_text("abcde\nf");
    EXPECT_EQ(shown(), "a.b.c.d."
                       "e......."
                       "f. . . .");
    EXPECT_EQ(display.cursor_row, 2);
    EXPECT_EQ(display.cursor_column, 1);
    // The cursor is set once, after the whole text, as a cell number split into high and low byte:
    // 2 * 4 + 1 = 9.
    EXPECT_THAT(machine.port_writes,
                ElementsAre(port_write{0x3d4, 14}, port_write{0x3d5, 0}, port_write{0x3d4, 15}, port_write{0x3d5, 9}));
}

// The cursor is brought to the last cell, where x is written. Going past that cell scrolls, which
// is why x ends up on the middle row and y starts the last one.
TEST_F(TextScreen, BringsACursorOutsideTheScreenIn) {
    display.cursor_row = display.cursor_column = 200;
    early_print_text("xy");
    EXPECT_EQ(shown(), "........"
                       "......x."
                       "y. . . .");
}

using FatalStop = machine_test;

TEST_F(FatalStop, IsSilentWithoutAConsole) {
    EXPECT_TRUE(halts([] { halt_with_error("nobody hears this"); }));
    EXPECT_THAT(machine.port_writes, testing::IsEmpty());
}

TEST_F(FatalStop, DropsOneFinalLineFeedOfAFormattedTextThatFits) {
    // Up to 1023 characters are kept. In the last case the text is cut right after its first line
    // feed, which stays because it was not the end of the full text.
    const std::pair<std::string, std::string> cases[] = {
        {"text\n", "text"},
        {"text\n\n", "text\n"},
        {"", ""},
        {std::string(1022, 'x') + "\nmore\n", std::string(1022, 'x') + "\n"},
    };
    for (const auto& [given, printed] : cases) {
        reset_machine();
        attach_console();
        EXPECT_TRUE(halts([text = given.c_str()] { fatal_formatted("%s", text); }));
        EXPECT_EQ(console_text(), as_fatal(printed));
    }
}

} // namespace
} // namespace korva::test
