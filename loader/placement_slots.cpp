#include "loader/placement_slots.hpp"

#include "loader/acpi.hpp"
#include "runtime/boot_data.hpp"

#include <algorithm>
#include <span>

namespace korva {

i32 fixed_range_count;
u64 slot_total;

namespace {

struct slot_run {
    u64 slot_start;
    u64 slot_count;
};

slot_run slot_run_table[100];
u32 slot_run_count;

bool slot_table_full() {
    return slot_run_count == std::size(slot_run_table);
}

void add_run_if_it_fits(u64 start, u64 end, u64 image_size) {
    if (end < start + image_size || slot_table_full())
        return;
    const u64 count = (end - start - image_size) / large_page_size + 1;
    slot_run_table[slot_run_count++] = {start, count};
    slot_total += count;
}

// Of the avoided ranges that overlap [start, end), the one that starts lowest; of size 0 when there is none.
region lowest_blocker(u64 start, u64 end) {
    region lowest{end, 0};
    const auto consider = [&](region range) {
        if (range.size != 0 && range.start < lowest.start && start < range.end())
            lowest = range;
    };

    for (const region& range : avoid_ranges)
        consider(range);
    for (const boot_data_node* node = first_node(*boot_parameters_pointer); node; node = node_after(node)) {
        consider({address_of(node), node->total_bytes()});
        if (node->node_type != node_type_indirect)
            continue;
        if (const auto& indirect = node->payload<indirect_payload>(); indirect.inner_type != node_type_indirect)
            consider({indirect.range_address, indirect.range_length});
    }
    return lowest;
}

} // namespace

void slot_run_add(region free, u64 image_size) {
    const u64 first_gigabyte = align_up(free.start, gib);
    const u64 gigabytes_end = align_down(free.end(), gib);
    if (huge_page_reserve == 0 || first_gigabyte >= gigabytes_end) {
        add_run_if_it_fits(free.start, free.end(), image_size);
        return;
    }

    const u64 kept_out = std::min(huge_page_reserve, (gigabytes_end - first_gigabyte) / gib);
    huge_page_reserve -= kept_out;
    add_run_if_it_fits(free.start, first_gigabyte, image_size);
    add_run_if_it_fits(first_gigabyte + kept_out * gib, free.end(), image_size);
}

void region_collect_slots(u64 start, u64 size, u64 minimum, u64 image_size) {
    const u64 end = std::min(saturating_add(start, size), placement_limit);
    for (u64 cursor = std::max(start, minimum); cursor < end && !slot_table_full();) {
        cursor = align_up(cursor, large_page_size);
        if (cursor + image_size > end)
            return;

        const region blocker = lowest_blocker(cursor, end);
        if (blocker.start >= cursor + image_size)
            slot_run_add({cursor, blocker.start - cursor}, image_size);
        cursor = blocker.end();
    }
}

bool region_collect_slots_fixed(const region& candidate, u64 minimum, u64 image_size) {
    if (fixed_range_count == 0)
        region_collect_slots(candidate.start, candidate.size, minimum, image_size);

    for (const auto [base, length] : std::span(fixed_memory_ranges, fixed_range_count)) {
        const u64 start = std::max(candidate.start, base);
        const u64 end = std::min(candidate.end(), saturating_add(base, length));
        if (start < end)
            region_collect_slots(start, end - start, minimum, image_size);
    }
    return slot_table_full();
}

u64 slot_address(u64 index) {
    for (const auto [slot_start, slot_count] : std::span(slot_run_table, slot_run_count)) {
        if (index < slot_count)
            return slot_start + index * large_page_size;
        index -= slot_count;
    }
    return 0;
}

} // namespace korva
