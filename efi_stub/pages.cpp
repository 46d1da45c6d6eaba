#include "efi_stub/pages.hpp"

#include "efi_stub/memory_map.hpp"
#include "loader/placement.hpp"

#include <algorithm>

namespace korva::efi {
namespace {

// Free memory that stays in the machine and is not set aside for a purpose.
bool is_for_general_use(const memory_descriptor& descriptor) {
    const u64 forbidden = EFI_MEMORY_HOT_PLUGGABLE | (soft_reserve_honoured() ? EFI_MEMORY_SP : 0);
    return descriptor.type == memory_type::conventional && !(descriptor.attribute & forbidden);
}

status allocate_pages(allocate_type how, memory_type type, u64 size, u64 wanted, u64* address) {
    const status result = boot_services().allocate_pages(how, type, pages_for(size), &wanted);
    if (!failed(result))
        *address = wanted;
    return result;
}

// A slot is an aligned place for `size` bytes within the bounds.
struct slot_request {
    u64 size;
    u64 alignment;
    u64 lowest;
    u64 highest;

    u64 first_slot(const memory_descriptor& descriptor) const {
        return align_up(std::max(u64{descriptor.physical_start}, lowest), alignment);
    }

    u64 slot_count(const memory_descriptor& descriptor) const {
        if (!is_for_general_use(descriptor) || descriptor.byte_length() < size)
            return 0;
        const u64 last_byte = std::min(descriptor.physical_end() - 1, highest);
        if (last_byte < size - 1)
            return 0;
        const u64 first = first_slot(descriptor);
        const u64 last = align_down(last_byte - (size - 1), alignment);
        return last >= first ? (last - first) / alignment + 1 : 0;
    }
};

slot_request make_request(u64 size, u64 alignment, u64 lowest, u64 highest) {
    return {align_up(size, page_size), std::max(alignment, page_size), lowest, highest};
}

u64 count_slots(const memory_map_view& map, const slot_request& request, u64 required_attribute) {
    u64 total = 0;
    for (const memory_descriptor& descriptor : map)
        if ((descriptor.attribute & required_attribute) == required_attribute)
            total += request.slot_count(descriptor);
    return total;
}

} // namespace

status alloc_pages_below(u64 size, u64* address, u64 highest) {
    const u64 last_byte = align_down(std::min(highest, highest_firmware_address()) + 1, page_size) - 1;
    return allocate_pages(allocate_type::max_address, memory_type::loader_data, size, last_byte, address);
}

status alloc_pages_lowest_above(u64 size, u64 alignment, u64* address, u64 lowest) {
    pool_buffer<memory_map_snapshot> snapshot;
    if (const status result = fetch_memory_map(&snapshot, false); failed(result))
        return result;

    const slot_request request = make_request(size, alignment, lowest, UINT64_MAX);
    for (const memory_descriptor& descriptor : snapshot->descriptors()) {
        if (request.slot_count(descriptor) == 0)
            continue;
        const u64 start = request.first_slot(descriptor);
        if (!failed(allocate_pages(allocate_type::address, memory_type::loader_data, size, start, address)))
            return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
}

status alloc_pages_random_slot(u64 size, u64 alignment, u64* address, u32 random, memory_type type, u64 lowest,
                               u64 highest) {
    pool_buffer<memory_map_snapshot> snapshot;
    if (const status result = fetch_memory_map(&snapshot, false); failed(result))
        return result;
    const memory_map_view map = snapshot->descriptors();

    // Never at address 0, which would read as a null pointer.
    const slot_request request = make_request(size, alignment, std::max<u64>(lowest, 1), highest);
    const u64 required = count_slots(map, request, EFI_MEMORY_MORE_RELIABLE) != 0 ? EFI_MEMORY_MORE_RELIABLE : 0;
    auto target = static_cast<u64>(__uint128_t{count_slots(map, request, required)} * random >> 32);

    for (const memory_descriptor& descriptor : map) {
        if ((descriptor.attribute & required) != required)
            continue;
        const u64 slots = request.slot_count(descriptor);
        if (target < slots) {
            const u64 start = request.first_slot(descriptor) + target * request.alignment;
            return allocate_pages(allocate_type::address, type, size, start, address);
        }
        target -= slots;
    }
    return EFI_OUT_OF_RESOURCES;
}

void free_pages_range(u64 size, u64 address) {
    if (size != 0)
        boot_services().free_pages(address, pages_for(size));
}

void page_guard::reset(u64 size, u64 address) {
    free_pages_range(held_size, held_address);
    held_size = size;
    held_address = address;
}

} // namespace korva::efi
