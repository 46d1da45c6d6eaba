// Integer types, sizes and address arithmetic. Usable anywhere, the real-mode setup program included, which is why
// this and the record headers take nothing from the C++ library.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Marks a variable whose initial value is zero but that must lie in the initialised data: it is used before the
// zero-initialised data is cleared, or its value has to travel with the image's copy.
#define INITIALISED_DATA [[gnu::section(".data.early")]]

namespace korva {

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using i8 = int8_t;
using i16 = int16_t;
using i32 = int32_t;
using i64 = int64_t;
using usize = size_t;

constexpr u64 kib = 1024;
constexpr u64 mib = 1024 * kib;
constexpr u64 gib = 1024 * mib;
constexpr u64 page_size = 4 * kib;
constexpr u64 large_page_size = 2 * mib;

// What the routines that return 0 for success return otherwise.
constexpr int error_io = -5;
constexpr int error_try_again = -11;
constexpr int error_no_memory = -12;
constexpr int error_invalid = -22;
constexpr int error_out_of_range = -34;
constexpr int error_no_data = -61;
constexpr int error_unsupported = -95;

constexpr u64 bit(unsigned position) {
    return u64{1} << position;
}

constexpr u32 low_half(u64 value) {
    return static_cast<u32>(value);
}

constexpr u32 high_half(u64 value) {
    return static_cast<u32>(value >> 32);
}

constexpr u64 join_halves(u32 high, u32 low) {
    return u64{high} << 32 | low;
}

// `alignment` is a power of two.
constexpr u64 align_down(u64 value, u64 alignment) {
    return value & ~(alignment - 1);
}

constexpr u64 align_up(u64 value, u64 alignment) {
    return align_down(value + alignment - 1, alignment);
}

constexpr bool is_aligned(u64 value, u64 alignment) {
    return align_down(value, alignment) == value;
}

constexpr u64 saturating_add(u64 a, u64 b) {
    return a + b < a ? UINT64_MAX : a + b;
}

// A four-character signature as it reads from memory.
consteval u32 signature32(const char (&text)[5]) {
    return u32(u8(text[0])) | u32(u8(text[1])) << 8 | u32(u8(text[2])) << 16 | u32(u8(text[3])) << 24;
}

// The image runs identity-mapped, so a physical address is a pointer.
template <class T = u8>
T* pointer_at(u64 address) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

template <class T>
u64 address_of(T* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

template <class T>
T load_unaligned(const void* source) {
    T value;
    __builtin_memcpy(&value, source, sizeof value);
    return value;
}

template <class T>
void store_unaligned(void* destination, T value) {
    __builtin_memcpy(destination, &value, sizeof value);
}

} // namespace korva
