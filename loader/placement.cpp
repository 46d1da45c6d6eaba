#include "loader/placement.hpp"

#include "loader/acpi.hpp"
#include "loader/entropy.hpp"
#include "loader/placement_slots.hpp"
#include "runtime/boot_data.hpp"
#include "runtime/command_line.hpp"
#include "runtime/efi_tables.hpp"
#include "runtime/payload_format.hpp"
#include "runtime/report.hpp"

#include <algorithm>

namespace korva {

bool stub_nosoftreserve;

namespace {

// Each of the three sources of free memory passes its regions to `offer` until that returns true.

// False when the loader named no regions.
template <class Offer>
bool offer_loader_regions(const boot_parameters& record, Offer offer) {
    const boot_data_node* node = find_node(record, node_type_placement_regions);
    if (!node)
        return false;
    const auto& regions = node->payload<placement_regions_payload>();
    const auto count = static_cast<i32>(regions.region_array_bytes / sizeof(region));
    for (i32 i = 0; i < count; ++i)
        if (offer(load_unaligned<region>(pointer_at(regions.region_array_address + i * sizeof(region)))))
            break;
    return count != 0;
}

template <class Offer>
void offer_efi_regions(const boot_parameters& record, Offer offer) {
    const efi::memory_map_view map = efi::recorded_memory_map(record.firmware_info);

    // On a machine with mirrored memory the kernel belongs there.
    u64 required = 0;
    for (const efi::memory_descriptor& descriptor : map)
        required |= descriptor.attribute & efi::EFI_MEMORY_MORE_RELIABLE;
    const u64 forbidden = soft_reserve_honoured() ? efi::EFI_MEMORY_SP : 0;

    for (const efi::memory_descriptor& descriptor : map) {
        if (descriptor.type != efi::memory_type::conventional && descriptor.type != efi::memory_type::unaccepted)
            continue;
        if ((descriptor.attribute & (required | forbidden)) != required)
            continue;
        if (offer(region{descriptor.physical_start, descriptor.byte_length()}))
            break;
    }
}

template <class Offer>
void offer_memory_map_regions(const boot_parameters& record, Offer offer) {
    for (unsigned i = 0; i < memory_map_length(record); ++i) {
        const memory_map_entry& entry = record.memory_map[i];
        if (entry.range_type == address_range::AddressRangeMemory &&
            offer(region{entry.start_address, entry.byte_length}))
            break;
    }
}

void collect_slots(const boot_parameters& record, u64 minimum, u64 image_size) {
    const auto offer = [=](const region& free) { return region_collect_slots_fixed(free, minimum, image_size); };
    if (offer_loader_regions(record, offer))
        return;
    if (efi_kind_from_signature(record) != efi_kind::none)
        offer_efi_regions(record, offer);
    else
        offer_memory_map_regions(record, offer);
}

// 0 when there is none.
u64 choose_physical_address(u64 current_output, u64 image_size) {
    const u64 minimum = align_up(std::min(current_output, 512 * mib), large_page_size);
    if (placement_limit < minimum + image_size || memmap_overflow)
        return 0;

    collect_slots(*boot_parameters_pointer, minimum, image_size);
    const u64 address = slot_total != 0 ? slot_address(boot_entropy_value("Physical") % slot_total) : 0;
    if (address < minimum || address + image_size > placement_limit) {
        print_boot_warning("Invalid physical address chosen!\n");
        return 0;
    }
    return address;
}

u64 choose_virtual_base(u64 image_size) {
    const u64 slots = (kernel_window_size - link_base - image_size) / large_page_size + 1;
    return link_base + boot_entropy_value("Virtual") % slots * large_page_size;
}

} // namespace

bool soft_reserve_honoured() {
    return !stub_nosoftreserve;
}

void choose_kernel_placement(u64 input, u64 /*input_length*/, u64* output, u64 output_size, u64* virtual_base) {
    if (boot_cmdline_word("nokaslr") > 0) {
        print_boot_warning("KASLR disabled: 'nokaslr' on cmdline.");
        return;
    }
    boot_parameters_pointer->header_copy.load_options |= placement_randomised_bit;

    gather_placement_limits(input, *output);
    fixed_range_count = scan_srat_fixed_ranges();
    if (const u64 address = choose_physical_address(*output, output_size); address != 0)
        *output = address;
    else
        print_boot_warning("Physical KASLR disabled: no suitable memory region!");
    *virtual_base = choose_virtual_base(output_size);
}

} // namespace korva
