// The headers in the image file's setup part that are there for UEFI firmware: the MZ and PE/COFF headers (PE Format,
// revision 11) and the list of entries for other machine types. The image finisher writes them; no code of the image
// reads them.
#pragma once

#include "runtime/boot_protocol.hpp"

namespace korva {

constexpr u32 sector_size = 512;
constexpr u32 setup_part_size = 0x5000;
// The setup program's code ends below this offset, and its data follows the list that starts here.
constexpr u32 compat_list_offset = 0x4000;

struct dos_header {
    char e_magic[2];
    u8 unused[0x36];
    u32 image_kind_magic;
    u32 e_lfanew;
};
static_assert(sizeof(dos_header) == 0x40);

struct coff_header {
    u32 signature;
    u16 machine;
    u16 number_of_sections;
    u32 time_date_stamp;
    u32 pointer_to_symbol_table;
    u32 number_of_symbols;
    u16 size_of_optional_header;
    u16 characteristics;
};
static_assert(sizeof(coff_header) == 24);

struct data_directory {
    u32 address;
    u32 size;
};

struct optional_header {
    u16 magic;
    u8 major_linker_version;
    u8 minor_linker_version;
    u32 size_of_code;
    u32 size_of_initialized_data;
    u32 size_of_uninitialized_data;
    u32 address_of_entry_point;
    u32 base_of_code;
    u64 image_base;
    u32 section_alignment;
    u32 file_alignment;
    u16 operating_system_version[2];
    u16 image_version[2];
    u16 subsystem_version[2];
    u32 win32_version_value;
    u32 size_of_image;
    u32 size_of_headers;
    u32 check_sum;
    u16 subsystem;
    u16 dll_characteristics;
    u64 stack_and_heap_sizes[4];
    u32 loader_flags;
    u32 number_of_rva_and_sizes;
    data_directory directories[6]; // empty, until signing fills the certificate table
};
static_assert(sizeof(optional_header) == 0xa0);

struct section_header {
    char name[8];
    u32 virtual_size;
    u32 virtual_address;
    u32 size_of_raw_data;
    u32 pointer_to_raw_data;
    u32 relocations_and_line_numbers[3];
    u32 characteristics;
};
static_assert(sizeof(section_header) == 40);

// Everything in the file before the setup program's first instruction.
struct [[gnu::packed]] image_headers {
    dos_header dos;
    coff_header coff;
    optional_header optional;
    section_header sections[5];
    u8 fill[49]; // 0xff, so that a loader that copies it sets `stale_header_marker`
    boot_protocol_header protocol;
};
static_assert(offsetof(image_headers, protocol) == boot_protocol_header_offset);
static_assert(sizeof(image_headers) == 0x26c);

// An entry of kind 0 ends the list.
struct compat_entry {
    u8 entry_kind;
    u8 entry_length;
    u16 entry_machine;
    u32 entry_address;
};
static_assert(sizeof(compat_entry) == 8);

} // namespace korva
