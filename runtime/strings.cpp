#include "runtime/strings.hpp"

namespace korva {

int bcmp(const void* a, const void* b, usize count) {
    for (usize i = 0; i < count; ++i)
        if (static_cast<const u8*>(a)[i] != static_cast<const u8*>(b)[i])
            return 1;
    return 0;
}

int strcmp(const char* a, const char* b) {
    usize i = 0;
    while (a[i] != '\0' && a[i] == b[i])
        ++i;
    return static_cast<u8>(a[i]) - static_cast<u8>(b[i]);
}

int strncmp(const char* a, const char* b, usize count) {
    for (usize i = 0; i < count; ++i) {
        if (a[i] != b[i])
            return static_cast<u8>(a[i]) < static_cast<u8>(b[i]) ? -1 : 1;
        if (a[i] == '\0')
            break;
    }
    return 0;
}

usize strlen(const char* text) {
    return strnlen(text, SIZE_MAX);
}

usize strnlen(const char* text, usize maximum) {
    usize length = 0;
    while (length < maximum && text[length] != '\0')
        ++length;
    return length;
}

const char* strstr(const char* haystack, const char* needle) {
    const usize needle_length = strlen(needle);
    const usize haystack_length = strlen(haystack);
    for (usize start = 0; start + needle_length <= haystack_length; ++start)
        if (bcmp(haystack + start, needle, needle_length) == 0)
            return haystack + start;
    return nullptr;
}

const char* strchr(const char* text, int character) {
    for (; *text != static_cast<char>(character); ++text)
        if (*text == '\0')
            return nullptr;
    return text;
}

bool skip_prefix(const char** text, const char* prefix) {
    const usize length = strlen(prefix);
    if (strncmp(*text, prefix, length) != 0)
        return false;
    *text += length;
    return true;
}

} // namespace korva
