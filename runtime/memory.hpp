// Filling and copying memory, with the contracts of POSIX. Usable at any time; the zstd decoder runs on them too.
#pragma once

#include "runtime/types.hpp"

namespace korva {

void* memset(void* destination, int byte, usize count);
void* memmove(void* destination, const void* source, usize count);
// As memmove, but warns of an overlap that a plain forward copy would corrupt.
void* memcpy(void* destination, const void* source, usize count);

} // namespace korva
