// For code that walks a whole command line: parameters with double quotes, sizes and lists. A blank is what
// `character_class_table` calls one. Usable at any time.
#pragma once

#include "runtime/strings.hpp"
#include "runtime/types.hpp"

namespace korva {

char* skip_blanks(char* text);

// Cuts the first parameter off a writable text and returns the rest. `*value` is null when there is no '='.
char* split_next_param(char* text, char** name, char** value);

// Calls `visit(name, value)` for each parameter of a writable text, up to a bare "--" or until it returns false.
template <class Visit>
void for_each_parameter(char* text, Visit visit) {
    for (char* rest = skip_blanks(text); *rest != '\0';) {
        char *name, *value;
        rest = split_next_param(rest, &name, &value);
        if ((!value && strcmp(name, "--") == 0) || !visit(name, value))
            return;
    }
}

// A number with an optional K, M, G, T, P or E; all ones when the suffix makes it overflow.
u64 parse_size_suffixed(const char* text, const char** end);

enum class int_item { none = 0, last = 1, before_comma = 2, starts_range = 3 };

// Reads one integer and moves the cursor past it, and past a ',' after it.
int_item parse_int_item(const char** cursor, int* value);

// Reads a list such as "1,3-5,9" into array[1] onwards and its count into array[0]. With capacity 0 it only counts.
// Returns where reading stopped.
const char* parse_int_list(const char* text, int capacity, int* array);

bool option_list_contains(const char* list, const char* word);

} // namespace korva
