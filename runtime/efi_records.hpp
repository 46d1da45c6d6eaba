// The UEFI records that outlive boot services and that the loader, the confidential-guest code and the kernel read
// too. `Word` is u64 on 64-bit firmware and u32 on 32-bit firmware.
#pragma once

#include "runtime/boot_parameters.hpp"
#include "runtime/types.hpp"

namespace korva::efi {

// The first three fields are numbers in the machine's byte order; the last eight bytes stand in
// text order.
struct guid {
    u32 data1;
    u16 data2;
    u16 data3;
    u8 data4[8];
};
static_assert(sizeof(guid) == 16);

// Compares two 8-byte halves. A guid is aligned to 4 bytes only, hence the unaligned loads.
inline bool operator==(const guid& a, const guid& b) {
    return load_unaligned<u64>(&a) == load_unaligned<u64>(&b) &&
           load_unaligned<u64>(a.data4) == load_unaligned<u64>(b.data4);
}

// From the usual text form, in lower case.
consteval guid make_guid(const char (&text)[37]) {
    // Turns a run of characters into a number: "1f" is 1 * 16 + 15 = 31. A capital letter would go
    // down the decimal branch and give a wrong value.
    const auto hex = [&text](int first, int digits) {
        u32 value = 0;
        for (int i = first; i < first + digits; ++i)
            value = value * 16 + (text[i] >= 'a' ? text[i] - 'a' + 10 : text[i] - '0');
        return value;
    };
    guid result{hex(0, 8), u16(hex(9, 4)), u16(hex(14, 4)), {u8(hex(19, 2)), u8(hex(21, 2))}};
    // The dashes stand at 8, 13, 18 and 23, so the last group starts at 24, which is where i = 2
    // reads; i = 7 reads the final pair at 34.
    for (int i = 2; i < 8; ++i)
        result.data4[i] = u8(hex(20 + 2 * i, 2));
    return result;
}

struct table_header {
    u64 signature;
    u32 revision;
    u32 header_size;
    u32 crc32;
    u32 reserved;
};
static_assert(sizeof(table_header) == 24);

template <class Word>
struct system_table {
    table_header header;
    Word firmware_vendor;
    // With a 64-bit Word, alignment puts four bytes of padding after this field; with a 32-bit one
    // there is none. The asserts below pin both layouts.
    u32 firmware_revision;
    Word console_in_handle;
    Word con_in;
    Word console_out_handle;
    Word con_out;
    Word standard_error_handle;
    Word std_err;
    Word runtime_services;
    Word boot_services;
    Word number_of_table_entries;
    Word configuration_table;
};
static_assert(offsetof(system_table<u64>, number_of_table_entries) == 0x68);
static_assert(offsetof(system_table<u32>, number_of_table_entries) == 0x40);

template <class Word>
struct configuration_table {
    guid vendor_guid;
    Word vendor_table;
};
// The search indexes an array of these directly, so the size must equal the firmware's distance
// between entries.
static_assert(sizeof(configuration_table<u64>) == 24 && sizeof(configuration_table<u32>) == 20);

enum class memory_type : u32 {
    reserved = 0,
    loader_code = 1,
    loader_data = 2,
    boot_services_code = 3,
    boot_services_data = 4,
    runtime_services_code = 5,
    runtime_services_data = 6,
    conventional = 7,
    unusable = 8,
    acpi_reclaim = 9,
    acpi_nvs = 10,
    memory_mapped_io = 11,
    memory_mapped_io_port_space = 12,
    pal_code = 13,
    persistent = 14,
    unaccepted = 15,
};

constexpr u64 EFI_MEMORY_WB = bit(3);
constexpr u64 EFI_MEMORY_XP = bit(14);
constexpr u64 EFI_MEMORY_MORE_RELIABLE = bit(16);
constexpr u64 EFI_MEMORY_RO = bit(17);
constexpr u64 EFI_MEMORY_SP = bit(18);
constexpr u64 EFI_MEMORY_HOT_PLUGGABLE = bit(20);

// The same on both word sizes. In a map, descriptors lie the firmware's DescriptorSize apart.
struct [[gnu::packed]] memory_descriptor {
    memory_type type;
    // Spelled out because a packed struct gets no padding of its own, and physical_start must lie
    // at offset 8.
    u32 padding;
    u64 physical_start;
    u64 virtual_start;
    u64 number_of_pages;
    u64 attribute;

    u64 byte_length() const { return number_of_pages * page_size; }
    // The first address after the range, not the last one in it.
    u64 physical_end() const { return physical_start + byte_length(); }
};
static_assert(sizeof(memory_descriptor) == 40);

// A firmware memory map, for range-for.
struct memory_map_view {
    u64 address;
    u64 stride;
    u64 count;

    struct iterator {
        u64 address;
        u64 stride;

        const memory_descriptor& operator*() const { return *pointer_at<memory_descriptor>(address); }
        void operator++() { address += stride; }
        // Only inequality keeps the loop going, so the end must lie a whole number of strides from
        // the start.
        bool operator!=(const iterator& other) const { return address != other.address; }
    };

    iterator begin() const { return {address, stride}; }
    iterator end() const { return {address + count * stride, stride}; }
};

// The final map, as the record names it.
inline memory_map_view recorded_memory_map(const firmware_info& info) {
    // A zero stride gives an empty view instead of a division by zero. The division drops a
    // partial descriptor at the end: 4810 bytes at stride 48 give 100.
    const u32 stride = info.map_descriptor_bytes;
    return {join_halves(info.map_address_high, info.map_address_low), stride,
            stride == 0 ? 0 : info.map_total_bytes / stride};
}

} // namespace korva::efi
