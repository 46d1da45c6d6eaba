#include "loader/scratch_heap.hpp"

namespace korva {
namespace {

constexpr u64 block_alignment = 8;

alignas(block_alignment) u8 heap_region[scratch_heap_size];

} // namespace

heap_state scratch_heap;

void scratch_heap_set_bounds() {
    scratch_heap.heap_start = address_of(heap_region);
    scratch_heap.heap_end = scratch_heap.heap_start + sizeof heap_region;
}

void* scratch_heap_alloc(i32 size) {
    auto& [heap_start, heap_end, heap_cursor, live_allocations] = scratch_heap;
    const u64 block = align_up(heap_cursor != 0 ? heap_cursor : heap_start, block_alignment);
    if (size < 0 || (heap_end != 0 && block + size >= heap_end))
        return nullptr;
    heap_cursor = block + size;
    ++live_allocations;
    return pointer_at(block);
}

void scratch_heap_release(void* /*block*/) {
    if (--scratch_heap.live_allocations == 0)
        scratch_heap.heap_cursor = scratch_heap.heap_start;
}

} // namespace korva
