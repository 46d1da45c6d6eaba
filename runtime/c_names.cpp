// The C names under which the compiler and the zstd decoder call the memory routines. Host tests leave this file out
// and keep the C library's.
#include "runtime/memory.hpp"

extern "C" {

void* memset(void* destination, int byte, size_t count) {
    return korva::memset(destination, byte, count);
}

void* memmove(void* destination, const void* source, size_t count) {
    return korva::memmove(destination, source, count);
}

void* memcpy(void* destination, const void* source, size_t count) {
    return korva::memcpy(destination, source, count);
}
}
