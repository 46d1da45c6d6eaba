// A printf that never writes past its buffer: integers, pointers, characters and strings; %ls and %lc take UTF-16 and
// give UTF-8. The lengths are h, hh, l and ll; an unknown conversion ends the text. Usable at any time.
#pragma once

#include "runtime/types.hpp"

#include <stdarg.h>

namespace korva {

// Both return the length of the whole text, so a result of `size` or more means that it was cut.
int bounded_vformat(char* buffer, usize size, const char* format, va_list arguments);
int bounded_format(char* buffer, usize size, const char* format, ...);

} // namespace korva
