#include "runtime/numbers.hpp"

namespace korva {
namespace {

constexpr u32 not_a_digit = UINT32_MAX;
constexpr int lower_case_bit = 0x20;

u32 digit_value(int character) {
    if (character >= '0' && character <= '9')
        return character - '0';
    const int letter = character | lower_case_bit;
    return letter >= 'a' && letter <= 'f' ? letter - 'a' + 10 : not_a_digit;
}

struct number {
    u64 value;
    const char* first_digit;
    const char* end;
    bool overflowed;
};

number read_number(const char* text, u32 base) {
    const bool hex_prefix = text[0] == '0' && (text[1] | lower_case_bit) == 'x';
    if (base == 0)
        base = hex_prefix && is_hex_digit(text[2]) ? 16 : text[0] == '0' ? 8 : 10;
    if (base == 16 && hex_prefix)
        text += 2;

    number result{0, text, text, false};
    for (; digit_value(*result.end) < base; ++result.end) {
        result.overflowed |= __builtin_mul_overflow(result.value, base, &result.value);
        result.overflowed |= __builtin_add_overflow(result.value, digit_value(*result.end), &result.value);
    }
    return result;
}

} // namespace

bool is_hex_digit(int character) {
    return digit_value(character) != not_a_digit;
}

u64 parse_u64_with_base(const char* text, const char** end, u32 base) {
    const number read = read_number(text, base);
    if (end)
        *end = read.end;
    return read.value;
}

i64 parse_s64_with_base(const char* text, const char** end, u32 base) {
    if (*text == '-')
        return static_cast<i64>(-parse_u64_with_base(text + 1, end, base));
    return static_cast<i64>(parse_u64_with_base(text, end, base));
}

int parse_u64_strict(const char* text, u32 base, u64* result) {
    const number read = read_number(*text == '+' ? text + 1 : text, base);
    if (read.overflowed)
        return error_out_of_range;
    const char* rest = *read.end == '\n' ? read.end + 1 : read.end;
    if (read.end == read.first_digit || *rest != '\0')
        return error_invalid;
    *result = read.value;
    return 0;
}

} // namespace korva
