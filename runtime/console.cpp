/*
 * Sends text to two independent outputs, each skipped while its settings are zero. Number printing
 * builds its digits in a local buffer and hands them to the text routine, which serves the serial
 * port first and then the screen. The screen cursor is kept in the boot parameters between calls,
 * so that record must be reachable once the screen has a size.
 */
#include "runtime/console.hpp"

#include "runtime/boot_parameters.hpp"
#include "runtime/command_line.hpp"
#include "runtime/memory.hpp"
#include "runtime/port_access.hpp"
#include "runtime/serial_port.hpp"

#include <algorithm>

namespace korva {

// The SEV start-up can halt with a message before the zero-initialised data is cleared.
INITIALISED_DATA u32 text_screen_columns;
INITIALISED_DATA u32 text_screen_rows;
INITIALISED_DATA u8* text_screen_memory;
INITIALISED_DATA u32 crt_index_port;

namespace {

constexpr u32 bytes_per_cell = 2; // the character, then its attribute
constexpr u8 crt_cursor_high = 14;
constexpr u8 crt_cursor_low = 15;

u8* cell(u32 row, u32 column) {
    return text_screen_memory + (row * text_screen_columns + column) * bytes_per_cell;
}

void write_crt_register(u8 index, u32 value) {
    port_access_table.write_byte(index, static_cast<u16>(crt_index_port));
    port_access_table.write_byte(static_cast<u8>(value), static_cast<u16>(crt_index_port + 1));
}

void print_on_serial_port(const char* text) {
    for (; *text != '\0'; ++text) {
        // A terminal needs the carriage return to go back to the first column.
        if (*text == '\n')
            early_serial_put_char('\r');
        early_serial_put_char(*text);
    }
}

void print_on_screen(const char* text) {
    display_info& display = boot_parameters_pointer->display_info;
    // A stored cursor outside the screen is clamped before it becomes an address.
    u32 column = std::min<u32>(display.cursor_column, text_screen_columns - 1);
    u32 row = std::min<u32>(display.cursor_row, text_screen_rows - 1);

    for (; *text != '\0'; ++text) {
        if (*text != '\n') {
            *cell(row, column) = *text;
            // A full row falls through to the same line break as a newline: with 80 columns, a
            // character in column 79 moves the cursor to column 0 of the next row.
            if (++column < text_screen_columns)
                continue;
        }
        column = 0;
        if (row + 1 < text_screen_rows)
            ++row;
        else
            early_scroll_screen();
    }

    display.cursor_column = static_cast<u8>(column);
    display.cursor_row = static_cast<u8>(row);
    // Counted in cells, not bytes: row 2, column 5 of 80 columns is 165.
    const u32 position = row * text_screen_columns + column;
    write_crt_register(crt_cursor_high, position >> 8);
    write_crt_register(crt_cursor_low, position);
}

} // namespace

void serial_console_from_cmdline() {
    serial_console_from_options(boot_cmdline_value);
}

void early_print_text(const char* text) {
    if (serial_console_port != 0)
        print_on_serial_port(text);
    if (text_screen_rows != 0 && text_screen_columns != 0)
        print_on_screen(text);
}

void early_print_number(u64 value, u32 base, int minimum_digits) {
    char digits[80];
    char* first = digits + sizeof digits - 1;
    *first = '\0';
    // Digits come lowest first, so they are stored backwards from the end. The body runs once even
    // for 0 and goes on until the minimum is met: 0x2a in base 16 with minimum 4 gives 002a.
    do {
        const auto digit = static_cast<int>(value % base);
        *--first = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (--minimum_digits > 0 || value != 0);
    early_print_text(first);
}

void early_print_hex64(u64 value) {
    early_print_number(value, 16, 16);
}

void early_print_decimal(u64 value) {
    early_print_number(value, 10, 1);
}

void early_scroll_screen() {
    const u32 last_row = text_screen_rows - 1;
    // The two areas overlap when there are more than two rows, hence memmove.
    memmove(cell(0, 0), cell(1, 0), last_row * text_screen_columns * bytes_per_cell);
    // Only the character bytes are blanked; the last row keeps its attributes.
    for (u32 column = 0; column < text_screen_columns; ++column)
        *cell(last_row, column) = ' ';
}

} // namespace korva
