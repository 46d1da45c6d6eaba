#include "setup/format.hpp"

#include "runtime/strings.hpp"
#include "setup/console.hpp"

namespace korva::setup {
namespace {

constexpr int not_given = -1;

struct output {
    char* buffer; // null for the console
    int count = 0;

    void put(char character) {
        if (buffer)
            buffer[count] = character;
        else
            console_put_char(character);
        ++count;
    }

    void repeat(char character, int times) {
        while (times-- > 0)
            put(character);
    }
};

struct conversion {
    u32 flags = 0;
    int width = not_given;
    int precision = not_given;
    bool is_short = false;

    bool has(u32 flag) const { return (flags & flag) != 0; }
};

u32 flag_for(char character) {
    switch (character) {
    case '-':
        return format_left_justify;
    case '+':
        return format_plus_sign;
    case ' ':
        return format_blank_sign;
    case '#':
        return format_alternate;
    case '0':
        return format_zero_pad;
    default:
        return 0;
    }
}

bool is_digit(char character) {
    return character >= '0' && character <= '9';
}

// Digits or '*'; 0 when there is neither.
int take_count(const char*& format, va_list& arguments) {
    if (skip_prefix(&format, "*"))
        return va_arg(arguments, int);
    int count = 0;
    for (; is_digit(*format); ++format)
        count = count * 10 + (*format - '0');
    return count;
}

// Everything between the '%' and the letter.
conversion take_conversion(const char*& format, va_list& arguments) {
    conversion field;
    for (; flag_for(*format) != 0; ++format)
        field.flags |= flag_for(*format);
    if (*format == '*' || is_digit(*format)) {
        const int width = take_count(format, arguments);
        field.flags |= width < 0 ? format_left_justify : 0;
        field.width = width < 0 ? -width : width;
    }
    if (skip_prefix(&format, ".")) {
        const int precision = take_count(format, arguments);
        field.precision = precision < 0 ? 0 : precision;
    }
    if (*format == 'h' || *format == 'l' || *format == 'L')
        field.is_short = *format++ == 'h';
    return field;
}

void put_text(output& out, const conversion& field, const char* text, int length) {
    if (!field.has(format_left_justify))
        out.repeat(' ', field.width - length);
    for (int i = 0; i < length; ++i)
        out.put(text[i]);
    if (field.has(format_left_justify))
        out.repeat(' ', field.width - length);
}

const char* sign_for(const conversion& field, bool negative) {
    if (!field.has(format_signed))
        return "";
    return negative ? "-" : field.has(format_plus_sign) ? "+" : field.has(format_blank_sign) ? " " : "";
}

const char* base_mark_for(const conversion& field, u32 base) {
    if (!field.has(format_alternate) || base == 10)
        return "";
    return base == 8 ? "0" : field.has(format_lower_case) ? "0x" : "0X";
}

void put_number(output& out, const conversion& field, u32 value, u32 base) {
    const bool negative = field.has(format_signed) && static_cast<i32>(value) < 0;
    if (negative)
        value = -value;

    // The flag is also the bit that makes a letter lower case, and every decimal digit has it already.
    char digits[11]; // 32 bits in octal, lowest first
    int count = 0;
    do {
        digits[count++] = static_cast<char>("0123456789ABCDEF"[value % base] | (field.flags & format_lower_case));
        value /= base;
    } while (value != 0);

    const char* sign = sign_for(field, negative);
    const char* mark = base_mark_for(field, base);
    const int precision = field.precision > count ? field.precision : count;
    const int padding = field.width - precision - static_cast<int>(strlen(sign) + strlen(mark));
    const u32 style = field.has(format_left_justify) ? format_left_justify : field.flags & format_zero_pad;

    out.repeat(' ', style == 0 ? padding : 0);
    while (*sign != '\0')
        out.put(*sign++);
    while (*mark != '\0')
        out.put(*mark++);
    out.repeat('0', style == format_zero_pad ? padding : 0);
    out.repeat('0', precision - count);
    while (count > 0)
        out.put(digits[--count]);
    out.repeat(' ', style == format_left_justify ? padding : 0);
}

void put_integer(output& out, conversion& field, char kind, u32 value) {
    if (kind == 'd' || kind == 'i')
        field.flags |= format_signed;
    if (kind == 'x')
        field.flags |= format_lower_case;
    if (field.is_short)
        value = field.has(format_signed) ? static_cast<i16>(value) : static_cast<u16>(value);
    put_number(out, field, value, kind == 'o' ? 8 : kind == 'x' || kind == 'X' ? 16 : 10);
}

void put_pointer(output& out, conversion& field, const void* pointer) {
    if (field.width == not_given) {
        field.width = 8;
        field.flags |= format_zero_pad;
    }
    put_number(out, field, low_half(address_of(pointer)), 16);
}

void put_conversion(output& out, conversion& field, char kind, va_list& arguments) {
    if (kind == 'c') {
        const auto character = static_cast<char>(va_arg(arguments, int));
        put_text(out, field, &character, 1);
    } else if (kind == 's') {
        const char* text = va_arg(arguments, const char*);
        const usize limit = field.precision == not_given ? SIZE_MAX : field.precision;
        put_text(out, field, text, static_cast<int>(strnlen(text, limit)));
    } else if (kind == 'p') {
        put_pointer(out, field, va_arg(arguments, const void*));
    } else if (kind == 'n') {
        *va_arg(arguments, int*) = out.count;
    } else if (strchr("ouxXdi", kind)) {
        put_integer(out, field, kind, va_arg(arguments, u32));
    } else {
        out.put('%');
        if (kind != '%')
            out.put(kind);
    }
}

int put_formatted(char* buffer, const char* format, va_list& arguments) {
    output out{buffer};
    while (*format != '\0') {
        if (const char character = *format++; character != '%') {
            out.put(character);
            continue;
        }
        conversion field = take_conversion(format, arguments);
        put_conversion(out, field, *format != '\0' ? *format++ : '%', arguments);
    }
    if (buffer)
        buffer[out.count] = '\0';
    return out.count;
}

} // namespace

int setup_format(char* buffer, const char* format, va_list arguments) {
    va_list remaining;
    va_copy(remaining, arguments);
    const int count = put_formatted(buffer, format, remaining);
    va_end(remaining);
    return count;
}

int setup_format_to_buffer(char* buffer, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int count = setup_format(buffer, format, arguments);
    va_end(arguments);
    return count;
}

int setup_print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int count = put_formatted(nullptr, format, arguments);
    va_end(arguments);
    return count;
}

char* setup_format_number(char* position, u32 value, u32 base, int width, int precision, u32 flags) {
    output out{position};
    put_number(out, {flags, width, precision}, value, base);
    return position + out.count;
}

} // namespace korva::setup
