#include "runtime/tokeniser.hpp"

#include "runtime/character_class.hpp"
#include "runtime/numbers.hpp"
#include "runtime/strings.hpp"

namespace korva {
namespace {

// 0 for a character that is no size suffix.
unsigned suffix_shift(char character) {
    constexpr char suffixes[] = "KkMmGgTtPpEe";
    const char* found = character == '\0' ? nullptr : strchr(suffixes, character);
    return found ? 10 * static_cast<unsigned>((found - suffixes) / 2 + 1) : 0;
}

} // namespace

char* skip_blanks(char* text) {
    while (is_blank(*text))
        ++text;
    return text;
}

char* split_next_param(char* text, char** name, char** value) {
    const bool starts_quoted = *text == '"';
    if (starts_quoted)
        ++text;

    char* equals = nullptr;
    char* stop = text;
    for (bool in_quotes = starts_quoted; *stop != '\0' && (in_quotes || !is_blank(*stop)); ++stop) {
        if (*stop == '=' && !equals && stop != text)
            equals = stop;
        else if (*stop == '"')
            in_quotes = !in_quotes;
    }

    *name = text;
    *value = nullptr;
    bool value_quoted = false;
    if (equals) {
        *equals = '\0';
        value_quoted = equals[1] == '"';
        *value = equals + (value_quoted ? 2 : 1);
    }
    if ((starts_quoted || value_quoted) && stop != text && stop[-1] == '"')
        stop[-1] = '\0';

    if (*stop == '\0')
        return stop;
    *stop = '\0';
    return skip_blanks(stop + 1);
}

u64 parse_size_suffixed(const char* text, const char** end) {
    const char* rest;
    u64 size = parse_u64_with_base(text, &rest, 0);
    if (const unsigned shift = suffix_shift(*rest); shift != 0 && rest != text) {
        size = size > UINT64_MAX >> shift ? UINT64_MAX : size << shift;
        ++rest;
    }
    if (end)
        *end = rest;
    return size;
}

int_item parse_int_item(const char** cursor, int* value) {
    const char* text = *cursor;
    if (!text || *text == '\0')
        return int_item::none;

    const int number = static_cast<int>(parse_s64_with_base(text, cursor, 0));
    if (value)
        *value = number;
    if (*cursor == (*text == '-' ? text + 1 : text))
        return int_item::none;
    if (**cursor == ',') {
        ++*cursor;
        return int_item::before_comma;
    }
    return **cursor == '-' ? int_item::starts_range : int_item::last;
}

const char* parse_int_list(const char* text, int capacity, int* array) {
    const bool only_counting = capacity == 0;
    i64 index = 1;
    while (only_counting || index < capacity) {
        int* slot = only_counting ? array : array + index;
        const int_item item = parse_int_item(&text, slot);
        if (item == int_item::none)
            break;
        if (item != int_item::starts_range) {
            ++index;
            if (item == int_item::last)
                break;
            continue;
        }

        // The range's upper end is not consumed: the next round reads it as an item of its own.
        const i64 first = *slot;
        const i64 span = static_cast<int>(parse_s64_with_base(++text, nullptr, 0)) - first;
        if (span < 0 || index + span > INT32_MAX)
            break;
        if (only_counting)
            index += span;
        for (i64 step = 0; step < span && index < capacity; ++step)
            array[index++] = static_cast<int>(first + step);
    }
    array[0] = static_cast<int>(index - 1);
    return text;
}

bool option_list_contains(const char* list, const char* word) {
    while (*list != '\0') {
        if (const char* rest = list; skip_prefix(&rest, word) && (*rest == ',' || *rest == '\0'))
            return true;
        const char* comma = strchr(list, ',');
        if (!comma)
            break;
        list = comma + 1;
    }
    return false;
}

} // namespace korva
