// The payload, as the packer writes it and the unpack routine reads it.
//
//   compressed_payload   one zstd frame, then `payload_size_word`: the u32 length of its content
//   payload_image        that content: an ELF64 executable, then `relocation_lists`
//   relocation_lists     u32 0, the 64-bit entries, u32 0, the 32-bit entries; they are read from the end
#pragma once

#include "runtime/boot_protocol.hpp"
#include "runtime/types.hpp"

namespace korva {

// The kernel is linked so that its virtual address is its load address plus this...
constexpr u64 kernel_window_base = 0xffffffff80000000;
// ...and wherever it is moved to, it ends within this many bytes of that base.
constexpr u64 kernel_window_size = gib;
constexpr u64 kernel_virtual_base = kernel_window_base + link_base;

// The low half of the link-time virtual address of a field to patch; 0 ends a list.
using relocation_entry = i32;

struct payload_sizes {
    u32 compressed_payload_length;
    u32 payload_image_length;
};
static_assert(sizeof(payload_sizes) == 8);

// Offsets and lengths count from the kernel's first byte. An executable range may be empty.
struct payload_layout_constants {
    u64 payload_area_minimum; // the kernel's size in memory
    u64 second_exec_range_length;
    u64 second_exec_range_offset;
    u64 first_exec_range_length;
};
static_assert(sizeof(payload_layout_constants) == 32);

// Everything that the image knows about its kernel without unpacking it.
struct payload_description {
    payload_sizes sizes;
    payload_layout_constants layout;
    u64 relocation_bound; // the highest offset at which a patched field may start

    // What the unpack routine needs at its output address.
    constexpr u64 area_size() const {
        const u64 length = sizes.payload_image_length;
        return align_up(length > layout.payload_area_minimum ? length : layout.payload_area_minimum, large_page_size);
    }
};
static_assert(sizeof(payload_description) == 48);

} // namespace korva
