// Memory as the setup program reaches it: its own segment through plain pointers, the rest of the first MiB through
// FS. Usable at any time.
#pragma once

#include "setup/hardware_real_mode.hpp"

namespace korva::setup {

constexpr u32 segment_size = 64 * kib;

// Copies forward, whether the two overlap or not.
void* memcpy(void* destination, const void* source, usize count);
void* memset(void* destination, int byte, usize count);

template <class T>
T* in_setup_segment(u32 offset) {
    return reinterpret_cast<T*>(hw::segment_memory(static_cast<u16>(offset)));
}

constexpr u32 linear_address(u16 segment, u16 offset) {
    return segment * 16 + offset;
}

inline u32 linear_address(const void* object) {
    return linear_address(hw::read_ds(), hw::segment_offset(object));
}

template <class T>
T read_far(u16 segment, u16 offset) {
    T value;
    hw::write_fs(segment);
    hw::copy_from_fs(&value, offset, sizeof value);
    return value;
}

template <class T>
void write_far(u16 segment, u16 offset, T value) {
    hw::write_fs(segment);
    hw::copy_to_fs(offset, &value, sizeof value);
}

} // namespace korva::setup
