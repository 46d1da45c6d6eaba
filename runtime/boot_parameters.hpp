// The one-page record that describes the machine to the kernel. The setup program, a loader or the EFI stub fills it;
// the image completes it and passes its address in RSI.
#pragma once

#include "runtime/boot_protocol.hpp"
#include "runtime/types.hpp"

namespace korva {

constexpr u8 display_mode_monochrome = 7;
constexpr u8 display_flag_no_cursor = bit(0);

// display_kind
constexpr u8 display_kind_vga_text = 0x01;
constexpr u8 display_kind_vesa_framebuffer = 0x23;
constexpr u8 display_kind_efi_framebuffer = 0x70;

// display_capabilities
constexpr u32 display_described_by_stub = bit(0);
constexpr u32 display_base_above_4g = bit(1);

struct [[gnu::packed]] display_info {
    u8 cursor_column;
    u8 cursor_row;
    u16 extended_memory_kib;
    u16 display_page;
    u8 display_mode;
    u8 text_columns;
    u8 display_flags;
    u8 unused_09;
    u16 ega_adapter_info;
    u16 unused_0c;
    u8 text_rows;
    u8 display_kind;
    u16 character_height;
    u16 framebuffer_width;
    u16 framebuffer_height;
    u16 framebuffer_depth;
    u32 framebuffer_base_low;
    u32 framebuffer_size; // 64 KiB units from the setup program, bytes from the EFI stub
    u32 unused_20;
    u16 framebuffer_line_bytes;
    u8 red_mask_bits;
    u8 red_mask_shift;
    u8 green_mask_bits;
    u8 green_mask_shift;
    u8 blue_mask_bits;
    u8 blue_mask_shift;
    u8 reserved_mask_bits;
    u8 reserved_mask_shift;
    u16 pm_interface_segment;
    u16 pm_interface_offset;
    u16 framebuffer_pages;
    u16 vbe_mode_attributes;
    u32 display_capabilities;
    u32 framebuffer_base_high;
    u16 unused_3e;
};
static_assert(sizeof(display_info) == 64);
static_assert(offsetof(display_info, text_rows) == 0x0e);
static_assert(offsetof(display_info, framebuffer_line_bytes) == 0x24);
static_assert(offsetof(display_info, display_capabilities) == 0x36);

constexpr u32 loader_signature_efi64 = signature32("EL64");
constexpr u32 loader_signature_efi32 = signature32("EL32");

struct firmware_info {
    u32 loader_signature;
    u32 system_table_low;
    u32 map_descriptor_bytes;
    u32 map_descriptor_version;
    u32 map_address_low;
    u32 map_total_bytes;
    u32 system_table_high;
    u32 map_address_high;
};
static_assert(sizeof(firmware_info) == 32);

// ACPI 6.5, table 15.1, and one type of our own.
enum class address_range : u32 {
    AddressRangeMemory = 1,
    AddressRangeReserved = 2,
    AddressRangeACPI = 3,
    AddressRangeNVS = 4,
    AddressRangeUnusable = 5,
    AddressRangePersistentMemory = 7,
    range_specific_purpose = 0xefffffff,
};

struct [[gnu::packed]] memory_map_entry {
    u64 start_address;
    u64 byte_length;
    address_range range_type;
};
static_assert(sizeof(memory_map_entry) == 20);

struct [[gnu::packed]] disk_record {
    u8 drive_number;
    u8 extension_version;
    u16 extension_support_bits;
    u16 chs_max_cylinder;
    u8 chs_max_head;
    u8 chs_sectors_per_track;
    u8 drive_parameters[74]; // the reply to int 13h AH=48h
};
static_assert(sizeof(disk_record) == 82);

enum class secure_boot : u8 { unset = 0, undetermined = 1, disabled = 2, enabled = 3 };

constexpr unsigned memory_map_capacity = 128;
constexpr unsigned disk_record_capacity = 6;
constexpr unsigned disk_signature_capacity = 16;

struct boot_parameters {
    korva::display_info display_info;
    u8 preserved_area_040[20];
    u8 unused_054[4];
    u8 preserved_area_058[8];
    u32 speed_step_info[4];
    u64 rsdp_address;
    u8 unused_078[8];
    u8 preserved_area_080[16];
    u8 preserved_area_090[16];
    u8 preserved_area_0a0[16];
    u8 preserved_area_0b0[16];
    u32 initrd_address_high;
    u32 initrd_length_high;
    u32 command_line_address_high;
    u8 unused_0cc[112];
    u32 cc_blob_pointer;
    u8 edid_block[128];
    korva::firmware_info firmware_info;
    u32 alternate_memory_kib;
    u32 entry_scratch_word; // the 32-bit entry's one-slot stack
    u8 memory_map_count;
    u8 disk_record_count;
    u8 disk_signature_count;
    u8 keyboard_shift_state;
    secure_boot secure_boot_state;
    u8 unused_1ed[2];
    u8 stale_header_marker;
    u8 unused_1f0;
    boot_protocol_header header_copy;
    u8 unused_26c[36];
    u32 disk_signatures[disk_signature_capacity];
    memory_map_entry memory_map[memory_map_capacity];
    u8 unused_cd0[48];
    disk_record disk_records[disk_record_capacity];
    u8 unused_eec[276];
};
static_assert(sizeof(boot_parameters) == 4096);
static_assert(offsetof(boot_parameters, rsdp_address) == 0x070);
static_assert(offsetof(boot_parameters, initrd_address_high) == 0x0c0);
static_assert(offsetof(boot_parameters, cc_blob_pointer) == 0x13c);
static_assert(offsetof(boot_parameters, firmware_info) == 0x1c0);
static_assert(offsetof(boot_parameters, memory_map_count) == 0x1e8);
static_assert(offsetof(boot_parameters, stale_header_marker) == 0x1ef);
static_assert(offsetof(boot_parameters, header_copy) == boot_protocol_header_offset);
static_assert(offsetof(boot_parameters, disk_signatures) == 0x290);
static_assert(offsetof(boot_parameters, memory_map) == 0x2d0);
static_assert(offsetof(boot_parameters, disk_records) == 0xd00);

constexpr u64 command_line_address(const boot_parameters& record) {
    return join_halves(record.command_line_address_high, record.header_copy.command_line_address_low);
}

constexpr u64 initrd_address(const boot_parameters& record) {
    return join_halves(record.initrd_address_high, record.header_copy.initrd_address_low);
}

constexpr u64 initrd_length(const boot_parameters& record) {
    return join_halves(record.initrd_length_high, record.header_copy.initrd_length_low);
}

// How many entries of `memory_map` to read; the count is a loader's word, and a byte holds more than the table does.
constexpr unsigned memory_map_length(const boot_parameters& record) {
    return record.memory_map_count < memory_map_capacity ? record.memory_map_count : memory_map_capacity;
}

// The record in use.
extern boot_parameters* boot_parameters_pointer;

// A loader that copies the image's whole first sector into the record, not just the header, leaves rubbish in fields
// it does not know, and with it sets `stale_header_marker`. Such a record is cut back to what every loader fills.
void sanitise_boot_parameters(boot_parameters& record);

} // namespace korva
