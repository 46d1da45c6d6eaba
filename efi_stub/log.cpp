#include "efi_stub/log.hpp"

#include "efi_stub/firmware/console_protocols.hpp"
#include "efi_stub/firmware/services.hpp"
#include "runtime/format.hpp"
#include "runtime/unicode.hpp"

#include <bit>
#include <iterator>

namespace korva::efi {

int log_level = log_level_default;

namespace {

constexpr char level_mark = '\001';
constexpr int no_level = -1;

// Steps past the level mark, if there is one.
int take_level(const char*& format) {
    if (format[0] != level_mark)
        return no_level;
    const char level = format[1];
    const bool is_digit = level >= '0' && level <= '7';
    if (is_digit || level == 'c')
        format += 2;
    return is_digit ? level - '0' : no_level;
}

u32 take_character(const char*& text) {
    const u8 first = *text++;
    const int length = std::countl_one(first);
    if (length < 2 || length > 4)
        return first;

    u32 value = first & (0xff >> length);
    for (int i = 0; i < length - 1; ++i) {
        if ((text[i] & 0xc0) != 0x80)
            return first;
        value = value << 6 | (text[i] & 0x3f);
    }
    if (value > last_code_point || is_surrogate(value) || utf8_length(value) != length)
        return first;
    text += length - 1;
    return value;
}

} // namespace

void console_write_utf16(const char16_t* text) {
    console_output().output_string(text);
}

void console_write_utf8(const char* text) {
    char16_t units[128];
    // A character makes up to two units, and the terminator one more.
    constexpr usize room_needed = 3;

    usize count = 0;
    while (*text != '\0') {
        if (*text == '\n')
            units[count++] = u'\r';
        if (const u32 character = take_character(text); character < first_paired_code_point) {
            units[count++] = static_cast<char16_t>(character);
        } else {
            units[count++] = high_surrogate_of(character);
            units[count++] = low_surrogate_of(character);
        }

        if (*text == '\0' || count + room_needed > std::size(units)) {
            units[count] = 0;
            console_write_utf16(units);
            count = 0;
        }
    }
}

int stub_log(const char* format, ...) {
    const int level = take_level(format);
    if (log_level <= level)
        return 0;
    if (level != no_level)
        console_write_utf8("EFI stub: ");

    char text[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = bounded_vformat(text, sizeof text, format, arguments);
    va_end(arguments);

    console_write_utf8(text);
    if (length < std::ssize(text))
        return length;
    console_write_utf8("[Message truncated]\n");
    return -1;
}

} // namespace korva::efi
