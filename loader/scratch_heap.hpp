// A bump heap for a few short-lived blocks. It only counts them, and starts over when the last one is given back.
// Usable once the zero-initialised data is cleared and the bounds are set.
#pragma once

#include "runtime/types.hpp"

namespace korva {

constexpr u64 scratch_heap_size = 0x30000;

struct heap_state {
    u64 heap_start;
    u64 heap_end;    // 0: no limit
    u64 heap_cursor; // 0: at heap_start
    u32 live_allocations;
};

extern heap_state scratch_heap;

// Points the heap at its region in the image.
void scratch_heap_set_bounds();

// An 8-byte aligned block, or null.
void* scratch_heap_alloc(i32 size);
void scratch_heap_release(void* block);

// Holds an array on the scratch heap for a scope; false when there was no room.
template <class T>
class scratch_array {
public:
    explicit scratch_array(usize count)
        : items(static_cast<T*>(scratch_heap_alloc(static_cast<i32>(count * sizeof(T))))) {}
    scratch_array(const scratch_array&) = delete;
    scratch_array& operator=(const scratch_array&) = delete;
    ~scratch_array() {
        if (items)
            scratch_heap_release(items);
    }

    explicit operator bool() const { return items != nullptr; }
    T* get() const { return items; }

private:
    T* items;
};

} // namespace korva
