#include "runtime/memory.hpp"

#include "runtime/report.hpp"

namespace korva {
namespace {

bool forward_copy_would_corrupt(const void* destination, const void* source, usize count) {
    return address_of(destination) > address_of(source) && address_of(destination) - address_of(source) < count;
}

void copy_forward(u8* to, const u8* from, usize count) {
    const usize whole_words = align_down(count, sizeof(u64));
#pragma GCC unroll 4
    for (usize i = 0; i < whole_words; i += sizeof(u64))
        store_unaligned(to + i, load_unaligned<u64>(from + i));
    for (usize i = whole_words; i < count; ++i)
        to[i] = from[i];
}

void copy_backward(u8* to, const u8* from, usize count) {
    while (count-- > 0)
        to[count] = from[count];
}

} // namespace

void* memset(void* destination, int byte, usize count) {
    auto* to = static_cast<u8*>(destination);
    const u64 word = static_cast<u8>(byte) * 0x0101010101010101ULL;
    const usize whole_words = align_down(count, sizeof word);
#pragma GCC unroll 4
    for (usize i = 0; i < whole_words; i += sizeof word)
        store_unaligned(to + i, word);
    for (usize i = whole_words; i < count; ++i)
        to[i] = static_cast<u8>(byte);
    return destination;
}

void* memmove(void* destination, const void* source, usize count) {
    if (forward_copy_would_corrupt(destination, source, count))
        copy_backward(static_cast<u8*>(destination), static_cast<const u8*>(source), count);
    else if (destination != source) // most of a kernel is unpacked right where it runs
        copy_forward(static_cast<u8*>(destination), static_cast<const u8*>(source), count);
    return destination;
}

void* memcpy(void* destination, const void* source, usize count) {
    if (forward_copy_would_corrupt(destination, source, count))
        print_boot_warning("Avoiding potentially unsafe overlapping memcpy()!");
    return memmove(destination, source, count);
}

} // namespace korva
