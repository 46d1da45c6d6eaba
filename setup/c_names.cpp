// The C names under which the compiler calls the setup program's memory routines.
#include "setup/memory.hpp"

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
    return korva::setup::memcpy(destination, source, count);
}

void* memset(void* destination, int byte, size_t count) {
    return korva::setup::memset(destination, byte, count);
}
}
