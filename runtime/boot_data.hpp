// The boot data chain: a linked list of nodes for whatever does not fit into `boot_parameters`. Nodes are read in
// place, so they must be mapped, or the page-fault handler must be able to map them.
#pragma once

#include "runtime/boot_parameters.hpp"

namespace korva {

constexpr u32 node_type_map_overflow = 1;       // further memory_map_entry items
constexpr u32 node_type_option_rom = 3;         // rom
constexpr u32 node_type_firmware_tables = 4;    // firmware_tables_payload
constexpr u32 node_type_device_properties = 5;  // as Apple firmware returns them
constexpr u32 node_type_cc_blob = 7;            // cc_blob_payload
constexpr u32 node_type_placement_regions = 10; // placement_regions_payload
constexpr u32 node_type_indirect = 0x80000000;  // indirect_payload

struct [[gnu::packed]] boot_data_node {
    u64 next_node;
    u32 node_type;
    u32 node_payload_bytes;

    u64 total_bytes() const { return sizeof(boot_data_node) + u64{node_payload_bytes}; }

    template <class T>
    T& payload() {
        return *reinterpret_cast<T*>(this + 1);
    }

    template <class T>
    const T& payload() const {
        return *reinterpret_cast<const T*>(this + 1);
    }
};
static_assert(sizeof(boot_data_node) == 16);

// The `rom_length` bytes of `rom_image` follow.
struct [[gnu::packed]] rom {
    u16 vendor;
    u16 devid;
    u32 zero;
    u64 rom_length;
    u64 pci_segment;
    u64 pci_bus;
    u64 pci_device;
    u64 pci_function;

    u8* rom_image() { return reinterpret_cast<u8*>(this + 1); }
};
static_assert(sizeof(rom) == 0x30);

struct [[gnu::packed]] firmware_tables_payload {
    u8 unread[16];
    u64 config_table_address;
};
static_assert(offsetof(firmware_tables_payload, config_table_address) == 0x10);

struct [[gnu::packed]] cc_blob_payload {
    u32 blob_address;
};

// Names an array of {u64 start, u64 length}: the only memory that may receive a randomly placed kernel.
struct [[gnu::packed]] placement_regions_payload {
    u8 unread[16];
    u64 region_array_address;
    u64 region_array_bytes;
};
static_assert(offsetof(placement_regions_payload, region_array_bytes) == 0x18);

struct [[gnu::packed]] indirect_payload {
    u32 inner_type;
    u32 unread;
    u64 range_length;
    u64 range_address;
};
static_assert(offsetof(indirect_payload, range_address) == 0x10);

// Both give null at the end of the chain.
inline boot_data_node* first_node(const boot_parameters& record) {
    return pointer_at<boot_data_node>(record.header_copy.boot_data_chain);
}

inline boot_data_node* node_after(const boot_data_node* node) {
    return pointer_at<boot_data_node>(node->next_node);
}

// The first node of a type, or null. Later ones never count.
inline const boot_data_node* find_node(const boot_parameters& record, u32 type) {
    const boot_data_node* node = first_node(record);
    while (node && node->node_type != type)
        node = node_after(node);
    return node;
}

inline void append_node(boot_parameters& record, boot_data_node* node) {
    node->next_node = 0;
    boot_data_node* last = first_node(record);
    if (!last) {
        record.header_copy.boot_data_chain = address_of(node);
        return;
    }
    while (last->next_node != 0)
        last = node_after(last);
    last->next_node = address_of(node);
}

} // namespace korva
