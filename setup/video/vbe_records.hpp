// The replies of the VESA BIOS Extension (VBE Core Functions 3.0), at the size that they have had since version 1.2.
#pragma once

#include "setup/hardware_real_mode.hpp"

namespace korva::setup {

constexpr u32 vbe_dac_switchable = bit(0);

// Packed because `oem_string_ptr` lies at offset 6, where the compiler would otherwise insert
// padding and shift all that follows.
struct [[gnu::packed]] vbe_info_block {
    u32 vbe_signature;
    u16 vbe_version;
    u32 oem_string_ptr;
    u32 capabilities;
    far_pointer video_mode_ptr;
    u16 total_memory; // in 64 KiB
    u8 reserved[236];
};
// The BIOS fills this memory itself, so a wrong size or offset would show only as garbled values
// or overwritten neighbours.
static_assert(sizeof(vbe_info_block) == 256);
static_assert(offsetof(vbe_info_block, video_mode_ptr) == 0x0e);

// mode_attributes
constexpr u16 vbe_mode_supported = bit(0);
constexpr u16 vbe_mode_bios_output = bit(2);
constexpr u16 vbe_mode_colour = bit(3);
constexpr u16 vbe_mode_graphics = bit(4);
constexpr u16 vbe_mode_linear_framebuffer = bit(7);

// memory_model
constexpr u8 vbe_packed_pixel = 4;
constexpr u8 vbe_direct_colour = 6;

// Needs no packing: each field already falls on its natural alignment, `phys_base_ptr` at 0x28
// included.
struct vbe_mode_info_block {
    u16 mode_attributes;
    u8 windows[14];
    u16 bytes_per_scan_line;
    u16 x_resolution;
    u16 y_resolution;
    u8 x_char_size;
    u8 y_char_size;
    u8 number_of_planes;
    u8 bits_per_pixel;
    u8 number_of_banks;
    u8 memory_model;
    u8 bank_size;
    u8 number_of_image_pages;
    u8 reserved_1e;
    // Width in bits, then the lowest bit's position: red in a 5:6:5 pixel is 5 and 11.
    struct {
        u8 mask_size, field_position;
    } red, green, blue, rsvd;
    u8 direct_color_mode_info;
    u32 phys_base_ptr;
    u8 reserved[212];
};
static_assert(sizeof(vbe_mode_info_block) == 256);
static_assert(offsetof(vbe_mode_info_block, red) == 0x1f);
static_assert(offsetof(vbe_mode_info_block, phys_base_ptr) == 0x28);

} // namespace korva::setup
