// The header through which the image and a boot loader talk (x86 boot protocol 2.15). It lies at the same offset in
// the image file and in `boot_parameters`.
#pragma once

#include "runtime/types.hpp"

namespace korva {

constexpr u32 boot_protocol_header_offset = 0x1f1;

// The load address the kernel is linked for, and the lowest one the image runs it at.
constexpr u64 link_base = 0x1000000;
// The longest command line, without its NUL.
constexpr u32 max_command_line_length = 0x7ff;

// load_options
constexpr u8 loaded_high_bit = bit(0);
constexpr u8 placement_randomised_bit = bit(1);
constexpr u8 heap_end_valid_bit = bit(7);

// extended_load_options
constexpr u16 memory_encryption_requested_bit = bit(7);

// video_mode_request; any other value is a mode number.
constexpr u16 video_mode_normal = 0xffff;
constexpr u16 video_mode_extended = 0xfffe;
constexpr u16 video_mode_ask = 0xfffd;

// Ends a PC boot sector.
constexpr u16 boot_signature = 0xaa55;
constexpr u32 default_initrd_address_limit = 0x7fffffff;

// The fields named for their offset are constants for loaders; the image never reads them.
struct [[gnu::packed]] boot_protocol_header {
    u8 setup_sector_count;
    u16 header_word_1f2;
    u32 protected_mode_paragraphs;
    u16 header_word_1f8;
    u16 video_mode_request;
    u16 header_word_1fc;
    u16 boot_sector_signature;
    u8 setup_entry_jump[2];
    u32 header_magic;
    u16 protocol_version;
    u32 realmode_exit_hook;
    u16 header_word_20c;
    u16 version_string_offset;
    u8 loader_identity;
    u8 load_options;
    u16 setup_copy_size;
    u32 protected_mode_entry_address;
    u32 initrd_address_low;
    u32 initrd_length_low;
    u32 header_dword_220;
    u16 setup_heap_end_offset;
    u8 header_byte_226;
    u8 header_byte_227;
    u32 command_line_address_low;
    u32 initrd_address_limit;
    u32 load_alignment;
    u8 header_byte_234;
    u8 header_byte_235;
    u16 extended_load_options;
    u32 command_line_limit;
    u32 header_dword_23c;
    u64 header_qword_240;
    u32 payload_start_offset;
    u32 payload_byte_count;
    u64 boot_data_chain;
    u64 preferred_load_address;
    u32 working_area_size;
    u32 handover_entry_offset;
    u32 image_info_offset;
};

// A header field's offset in the image file and in `boot_parameters`.
#define HEADER_OFFSET(field) (korva::boot_protocol_header_offset + offsetof(korva::boot_protocol_header, field))

static_assert(sizeof(boot_protocol_header) == 123);
static_assert(HEADER_OFFSET(boot_sector_signature) == 0x1fe);
static_assert(HEADER_OFFSET(header_magic) == 0x202);
static_assert(HEADER_OFFSET(load_options) == 0x211);
static_assert(HEADER_OFFSET(command_line_address_low) == 0x228);
static_assert(HEADER_OFFSET(load_alignment) == 0x230);
static_assert(HEADER_OFFSET(boot_data_chain) == 0x250);
static_assert(HEADER_OFFSET(working_area_size) == 0x260);

// Found through `image_info_offset`.
struct image_info_record {
    u32 info_magic;
    u32 fixed_length;
    u32 total_length;
    u32 highest_node_type;
};
static_assert(sizeof(image_info_record) == 16);

} // namespace korva
