#include "efi_stub/map_conversion.hpp"

#include "efi_stub/unaccepted_memory.hpp"
#include "loader/placement.hpp"

namespace korva::efi {
namespace {

address_range range_type_of(const memory_descriptor& descriptor) {
    switch (descriptor.type) {
    case memory_type::loader_code:
    case memory_type::loader_data:
    case memory_type::boot_services_code:
    case memory_type::boot_services_data:
    case memory_type::conventional:
        return soft_reserve_honoured() && (descriptor.attribute & EFI_MEMORY_SP) ? address_range::range_specific_purpose
                                                                                 : address_range::AddressRangeMemory;
    case memory_type::unaccepted:
        return address_range::AddressRangeMemory;
    case memory_type::unusable:
        return address_range::AddressRangeUnusable;
    case memory_type::acpi_reclaim:
        return address_range::AddressRangeACPI;
    case memory_type::acpi_nvs:
        return address_range::AddressRangeNVS;
    case memory_type::persistent:
        return address_range::AddressRangePersistentMemory;
    default:
        return address_range::AddressRangeReserved;
    }
}

bool continues(const memory_map_entry& earlier, const memory_map_entry& later) {
    return earlier.range_type == later.range_type && earlier.start_address + earlier.byte_length == later.start_address;
}

} // namespace

status convert_memory_map(boot_parameters& record, const map_extension_node& extension) {
    const memory_map_view map = recorded_memory_map(record.firmware_info);
    u64 unseen = map.count;
    u32 written = 0;
    memory_map_entry* next = record.memory_map;
    memory_map_entry* previous = nullptr;

    for (const memory_descriptor& descriptor : map) {
        const u64 entries_at_worst = unseen--;
        if (descriptor.type > memory_type::unaccepted)
            continue;
        if (descriptor.type == memory_type::unaccepted)
            mark_unaccepted_range(descriptor.physical_start, descriptor.physical_end());

        const memory_map_entry entry{descriptor.physical_start, descriptor.byte_length(), range_type_of(descriptor)};
        if (previous && continues(*previous, entry)) {
            previous->byte_length += entry.byte_length;
            continue;
        }
        if (written == memory_map_capacity) {
            if (extension.capacity < entries_at_worst)
                return EFI_BUFFER_TOO_SMALL;
            next = &extension.node->payload<memory_map_entry>();
        }
        previous = next++;
        *previous = entry;
        ++written;
    }

    if (written > memory_map_capacity) {
        extension.node->node_type = node_type_map_overflow;
        extension.node->node_payload_bytes = (written - memory_map_capacity) * sizeof(memory_map_entry);
        append_node(record, extension.node);
        written = memory_map_capacity;
    }
    record.memory_map_count = static_cast<u8>(written);
    return EFI_SUCCESS;
}

} // namespace korva::efi
