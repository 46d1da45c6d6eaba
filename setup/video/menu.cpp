/*
 * Prompts for a video mode, prints the drivers' lists and turns what is typed into a number for
 * `set_video_mode`. The chooser repeats the listing after each "scan", and any other answer ends
 * it. Nothing is set here.
 */
#include "setup/video/menu.hpp"

#include "setup/console.hpp"
#include "setup/format.hpp"
#include "setup/video/drivers.hpp"
#include "setup/video/keyboard.hpp"

namespace korva::setup {
namespace {

constexpr char enter_key = '\r';
constexpr char backspace_key = '\b';
constexpr int answer_capacity = 4;
constexpr int most_modes_in_one_column = 19;

// Letters go on past 'f', so that each key of the listing gives its mode's position. -1 for any other character.
constexpr int digit_value(char character) {
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'A' && character <= 'Z')
        return character - 'A' + 10;
    return character >= 'a' && character <= 'z' ? character - 'a' + 10 : -1;
}

// Reads base 16 but lets digits exceed 15, so "f01" gives 0xf01 while "scan" (28, 12, 10, 23)
// carries over into 0x1ccb7. No four hexadecimal digits reach that.
constexpr u32 fold(const char* text, int length) {
    u32 value = 0;
    for (int i = 0; i < length; ++i)
        value = value * 16 + digit_value(text[i]);
    return value;
}

constexpr u32 scan_answer = fold("scan", 4);

// The modes after the thirty-sixth go without one.
char key_after(char key) {
    return key == '9' ? 'a' : key == 'z' || key == ' ' ? ' ' : static_cast<char>(key + 1);
}

void print_mode(char key, const video_mode_entry& entry, const char* driver_name) {
    // Holds two 16-bit numbers at their longest, with the terminator.
    char rows_and_depth[sizeof "65535x65535"];
    setup_format_to_buffer(rows_and_depth, entry.depth != 0 ? "%dx%d" : "%d", entry.rows, entry.depth);
    const u32 number = entry.number != 0 ? entry.number : entry.geometry_code();
    setup_print("%c %03X %4dx%-7s %-6s", key, number, entry.columns, rows_and_depth, driver_name);
}

void list_modes() {
    int total = 0;
    for (const video_mode_driver* driver : video_drivers)
        total += driver->count;
    const int per_line = total > most_modes_in_one_column ? 3 : 1;
    for (int column = 0; column < per_line; ++column)
        console_put_string("Mode: Resolution:  Type: ");
    console_put_char('\n');

    char key = '0';
    int listed = 0;
    for (const video_mode_driver* driver : video_drivers) {
        for (const video_mode_entry& entry : *driver) {
            if (entry.columns == 0 || entry.rows == 0)
                continue;
            print_mode(key, entry, driver->name);
            key = key_after(key);
            if (++listed % per_line == 0)
                console_put_char('\n');
        }
    }
    // Ends a line left partly filled: 20 modes at three to a line leave two on the last.
    if (listed % per_line != 0)
        console_put_char('\n');
}

// Keys that are no digit or letter are ignored, as is a fifth character and a backspace with
// nothing to erase. Enter alone keeps the current mode.
u32 read_answer() {
    char held[answer_capacity];
    int length = 0;
    for (char key; (key = static_cast<char>(read_key())) != enter_key;) {
        if (key == backspace_key && length > 0) {
            console_put_string("\b \b");
            --length;
        } else if (digit_value(key) >= 0 && length < answer_capacity) {
            console_put_char(key);
            held[length++] = key;
        }
    }
    console_put_char('\n');
    return length == 0 ? video_mode_current : fold(held, length);
}

} // namespace

u16 ask_for_video_mode() {
    console_put_string("Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n");
    // Keys pressed before the prompt appeared must not answer it.
    flush_keys();
    for (;;) {
        // A key without a character also gives 0, and so ends the wait like a timeout.
        const u8 key = keyboard_wait();
        if (key == 0 || key == ' ')
            return video_mode_current;
        if (key == enter_key)
            return video_mode_chooser();
        console_put_char('\a');
    }
}

u16 video_mode_chooser() {
    for (;;) {
        list_modes();
        console_put_string("Enter a video mode or \"scan\" to scan for additional modes: ");
        // Compared before narrowing: in 16 bits "scan" would be the same as "ccb7".
        if (const u32 answer = read_answer(); answer != scan_answer)
            return static_cast<u16>(answer);
        // The driver probed here is last in `video_drivers`, so positions already shown stay
        // valid. A second "scan" only lists again.
        probe_drivers(true);
    }
}

} // namespace korva::setup
