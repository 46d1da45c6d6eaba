// Comparing and searching bytes and texts, as in POSIX; bytes compare as unsigned. Usable at any time, and compiled
// into the setup program too.
#pragma once

#include "runtime/types.hpp"

namespace korva {

// 0 when equal, else 1.
int bcmp(const void* a, const void* b, usize count);
int strcmp(const char* a, const char* b);
// -1, 0 or 1.
int strncmp(const char* a, const char* b, usize count);
usize strlen(const char* text);
usize strnlen(const char* text, usize maximum);
const char* strstr(const char* haystack, const char* needle);
const char* strchr(const char* text, int character);

// When `*text` begins with `prefix`, steps past it and returns true.
bool skip_prefix(const char** text, const char* prefix);

} // namespace korva
