/*
 * Formats text in the manner of snprintf into a bounded buffer. The main loop copies plain
 * characters and, at a percent sign, parses a conversion and has the matching routine write it.
 * Output goes through one object that counts beyond the buffer's end, so the result is the full
 * length. Padding may come before the text, so each routine works out its length first and then
 * writes exactly that many bytes.
 */
#include "runtime/format.hpp"

#include "runtime/strings.hpp"
#include "runtime/unicode.hpp"

#include <algorithm>

namespace korva {
namespace {

// Counts every byte and stores those that fit.
struct output {
    char* buffer;
    usize size;
    usize position = 0;

    void put(int character) {
        if (position < size)
            buffer[position] = static_cast<char>(character);
        ++position;
    }

    // A negative count writes nothing, so callers can pass width minus length unchecked.
    void repeat(char character, i64 count) {
        for (; count > 0; --count)
            put(character);
    }

    void put(const char* text, i64 length) {
        for (i64 i = 0; i < length; ++i)
            put(text[i]);
    }
};

enum class argument_length { plain, h, hh, l, ll };

constexpr i64 no_precision = -1;

struct conversion {
    bool left_justify = false;
    bool plus_sign = false;
    bool blank_sign = false;
    bool alternative = false;
    bool zero_pad = false;
    i64 width = 0;
    i64 precision = no_precision;
    argument_length length = argument_length::plain;
    char kind = '\0';
};

bool take(const char*& format, char character) {
    if (*format != character)
        return false;
    ++format;
    return true;
}

void take_flags(const char*& format, conversion& field) {
    for (;;) {
        if (take(format, '-'))
            field.left_justify = true;
        else if (take(format, '+'))
            field.plus_sign = true;
        else if (take(format, ' '))
            field.blank_sign = true;
        else if (take(format, '#'))
            field.alternative = true;
        else if (take(format, '0'))
            field.zero_pad = true;
        else
            return;
    }
}

// The list is taken by reference so that an argument used up by * stays used up for the caller.
// Without digits the count is 0, so "%.d" has precision 0.
i64 take_count(const char*& format, va_list& arguments) {
    if (take(format, '*'))
        return va_arg(arguments, int);
    i64 count = 0;
    while (*format >= '0' && *format <= '9')
        count = count * 10 + (*format++ - '0');
    return count;
}

conversion take_conversion(const char*& format, va_list& arguments) {
    conversion field;
    take_flags(format, field);
    field.width = take_count(format, arguments);
    // A negative width from * means left-justify: -5 acts like the flag - with width 5.
    if (field.width < 0) {
        field.left_justify = true;
        field.width = -field.width;
    }
    if (take(format, '.'))
        field.precision = std::max(take_count(format, arguments), no_precision);
    if (field.left_justify || field.precision != no_precision)
        field.zero_pad = false;

    if (take(format, 'h'))
        field.length = take(format, 'h') ? argument_length::hh : argument_length::h;
    else if (take(format, 'l'))
        field.length = take(format, 'l') ? argument_length::ll : argument_length::l;
    // At the end of the format this steps past the NUL. That kind is unknown, so the main loop
    // stops before it reads further.
    field.kind = *format++;
    return field;
}

// Pads whatever `write` puts out, which is `length` bytes, with blanks.
template <class Write>
void put_padded(output& out, const conversion& field, i64 length, Write write) {
    if (!field.left_justify)
        out.repeat(' ', field.width - length);
    write();
    if (field.left_justify)
        out.repeat(' ', field.width - length);
}

// The digits of a number, built from the lowest; 0 has none.
struct digit_string {
    static constexpr int capacity = 22; // 64 bits in octal
    char text[capacity];
    int count = 0;

    void prepend(u32 character) { text[capacity - ++count] = static_cast<char>(character); }
    const char* first() const { return text + capacity - count; }
};

// Works in base 10000 on the value's 16-bit pieces, so that nothing needs a 64-bit division.
void make_decimal(digit_string& digits, u64 value) {
    // Column n holds the base-10000 digits of 2^(16 n), lowest first.
    static constexpr u16 weights[5][4] = {
        {1, 5536, 7296, 656}, {0, 6, 9496, 7671}, {0, 0, 42, 4749}, {0, 0, 0, 281}, {}};
    // Each row sums the weights for one group of four decimal digits, and the excess moves up as
    // carry. 65536 has only piece 1 set, to 1, so the rows give 5536 and 6. The last row has no
    // weights and takes the final carry, at most 1844.
    u32 carry = 0;
    for (const auto& row : weights) {
        u32 sum = carry;
        for (int piece = 0; piece < 4; ++piece)
            sum += row[piece] * u32{static_cast<u16>(value >> 16 * piece)};
        carry = static_cast<u32>(u64{sum} * 0x346dc5d7 >> 43); // sum / 10000, exact below 1,128,869,999
        u32 group = sum - carry * 10000;
        for (int place = 0; place < 4; ++place) {
            const u32 tens = group * 0xccd >> 15; // group / 10, exact below 10000
            digits.prepend('0' + group - tens * 10);
            group = tens;
        }
    }
    while (digits.count > 0 && *digits.first() == '0')
        --digits.count;
}

// The case bit 0x20 turns A into a and leaves the digits alone, as their codes already contain it.
void make_power_of_two(digit_string& digits, u64 value, unsigned bits_per_digit, u8 case_bit) {
    for (; value != 0; value >>= bits_per_digit)
        digits.prepend("0123456789ABCDEF"[value & (bit(bits_per_digit) - 1)] | case_bit);
}

u64 take_integer(const conversion& field, bool is_signed, va_list& arguments) {
    if (field.kind == 'p' || field.length == argument_length::l || field.length == argument_length::ll)
        return va_arg(arguments, u64);
    const unsigned unused_bits = field.length == argument_length::hh  ? 56
                                 : field.length == argument_length::h ? 48
                                                                      : 32;
    // Moving the value to the top of 64 bits and back cuts it to its type and extends the sign:
    // 0xff under hh becomes -1 when signed and 255 otherwise.
    const u64 at_top = u64{va_arg(arguments, u32)} << unused_bits;
    return is_signed ? static_cast<u64>(static_cast<i64>(at_top) >> unused_bits) : at_top >> unused_bits;
}

void put_integer(output& out, const conversion& field, va_list& arguments) {
    const bool is_signed = field.kind == 'd' || field.kind == 'i';
    u64 value = take_integer(field, is_signed, arguments);
    // The default of 1 makes the value 0 print as one digit, while "%.0d" prints none for it.
    i64 precision = field.precision != no_precision ? field.precision : field.kind == 'p' ? 16 : 1;

    const char* prefix = "";
    digit_string digits;
    if (is_signed) {
        const bool negative = static_cast<i64>(value) < 0;
        prefix = negative ? "-" : field.plus_sign ? "+" : field.blank_sign ? " " : "";
        // Negated as unsigned, so the lowest i64 becomes 2^63 without overflow.
        make_decimal(digits, negative ? -value : value);
    } else if (field.kind == 'u') {
        make_decimal(digits, value);
    } else if (field.kind == 'o') {
        make_power_of_two(digits, value, 3, 0);
        // One more than the digits makes the zero fill supply the leading 0: 8 is 10 in octal and
        // prints as 010.
        if (field.alternative)
            precision = std::max<i64>(precision, digits.count + 1);
    } else {
        make_power_of_two(digits, value, 4, field.kind == 'X' ? 0 : 0x20);
        if (field.alternative)
            prefix = field.kind == 'X' ? "0X" : "0x";
    }

    const auto prefix_length = static_cast<i64>(strlen(prefix));
    precision = std::max<i64>(precision, digits.count);
    // Zeros belong between prefix and digits, so the padding is turned into precision: "%+05d"
    // with 42 has width 5 and a prefix of 1, hence precision 4, and gives +0042.
    if (field.zero_pad)
        precision = std::max(precision, field.width - prefix_length);
    put_padded(out, field, prefix_length + precision, [&] {
        out.put(prefix, prefix_length);
        out.repeat('0', precision - digits.count);
        out.put(digits.first(), digits.count);
    });
}

u32 take_code_point(const utf16_unit*& text) {
    const u32 unit = *text++;
    // After a high surrogate the next unit is read too, so it must be readable; a terminating NUL
    // will do. An unpaired surrogate is replaced and uses up one unit.
    if (is_high_surrogate(unit) && is_low_surrogate(*text))
        return join_surrogates(unit, *text++);
    return is_surrogate(unit) ? replacement_character : unit;
}

// A sequence is stored whole or not at all; it fits only when it ends before the place of the final NUL.
void put_utf8(output& out, u32 code_point) {
    const int length = utf8_length(code_point);
    if (length == 1) {
        out.put(static_cast<int>(code_point));
    } else if (out.position + length >= out.size) {
        // The NULs take the whole length, so the count stays right and the position reaches the
        // size; no later byte can land after the gap.
        out.repeat('\0', length);
    } else {
        // The shifted 0xff00 leaves the length marker in the low byte, 0xe0 for three bytes.
        // U+20AC gives 0xe2 here, then 0x82 and 0xac.
        out.put(static_cast<u8>(0xff00 >> length | code_point >> 6 * (length - 1)));
        for (int shift = 6 * (length - 2); shift >= 0; shift -= 6)
            out.put(static_cast<u8>(0x80 | (code_point >> shift & 0x3f)));
    }
}

// The UTF-8 length of as many whole characters as fit into `limit` bytes. No unit is read once the limit is reached,
// since a text with a precision need not be terminated.
i64 utf8_prefix_length(const utf16_unit* text, i64 limit) {
    i64 length = 0;
    while (length < limit && *text != 0) {
        // A pair takes four bytes. With fewer left it cannot fit, and stopping here avoids reading
        // its second unit.
        if (is_high_surrogate(*text) && length + 3 >= limit)
            break;
        const int bytes = utf8_length(take_code_point(text));
        if (length + bytes > limit)
            break;
        length += bytes;
    }
    return length;
}

void put_utf16(output& out, const conversion& field, const utf16_unit* text, i64 length) {
    put_padded(out, field, length, [&] {
        // The end is taken after any left padding. The length must cover whole characters, or the
        // loop would write beyond it.
        for (const usize end = out.position + length; out.position < end;)
            put_utf8(out, take_code_point(text));
    });
}

void put_character(output& out, const conversion& field, int character) {
    if (field.length != argument_length::l) {
        put_padded(out, field, 1, [&] { out.put(character); });
        return;
    }
    // The 0 gives a high surrogate a readable neighbour. A NUL character still counts as one byte,
    // though it would end a text.
    const char16_t text[] = {static_cast<char16_t>(character), 0};
    put_utf16(out, field, text, text[0] == 0 ? 1 : utf8_prefix_length(text, INT64_MAX));
}

void put_string(output& out, const conversion& field, const void* argument) {
    const i64 limit = field.precision == no_precision ? INT64_MAX : field.precision;
    if (argument && field.length == argument_length::l) {
        const utf16_unit* text = static_cast<const utf16_unit*>(argument);
        put_utf16(out, field, text, utf8_prefix_length(text, limit));
        return;
    }
    // A null argument prints (null), or nothing when the precision has no room for all six
    // characters.
    const char* text = argument ? static_cast<const char*>(argument) : limit >= 6 ? "(null)" : "";
    const auto length = static_cast<i64>(strnlen(text, limit));
    put_padded(out, field, length, [&] { out.put(text, length); });
}

// False for a conversion that is not known.
bool put_conversion(output& out, const conversion& field, va_list& arguments) {
    // strchr would also find the NUL that ends its own list, so that kind is ruled out before the
    // call.
    if (field.kind == 'c')
        put_character(out, field, va_arg(arguments, int));
    else if (field.kind == 's')
        put_string(out, field, va_arg(arguments, const void*));
    else if (field.kind != '\0' && strchr("diuoxXp", field.kind))
        put_integer(out, field, arguments);
    else
        return false;
    return true;
}

} // namespace

int bounded_vformat(char* buffer, usize size, const char* format, va_list arguments) {
    // On x86-64 a va_list parameter is really a pointer and cannot bind to the va_list references
    // used below; the copy can.
    va_list remaining;
    va_copy(remaining, arguments);
    output out{buffer, size};
    while (*format != '\0') {
        // Of "%%" the first sign is skipped and the second is put as a plain character. An unknown
        // conversion ends the output.
        if (!take(format, '%') || *format == '%')
            out.put(*format++);
        else if (!put_conversion(out, take_conversion(format, remaining), remaining))
            break;
    }
    va_end(remaining);

    // Long output is cut to leave room for the NUL: with size 4, hello leaves hel in the buffer
    // and returns 5.
    if (size != 0)
        buffer[std::min(out.position, size - 1)] = '\0';
    return static_cast<int>(out.position);
}

int bounded_format(char* buffer, usize size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = bounded_vformat(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

} // namespace korva
