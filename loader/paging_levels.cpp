#include "loader/paging_levels.hpp"

#include "loader/page_tables.hpp"
#include "runtime/bios_data_area.hpp"
#include "runtime/command_line.hpp"
#include "runtime/efi_tables.hpp"
#include "runtime/hardware.hpp"
#include "runtime/memory.hpp"

#include <algorithm>

namespace korva {

INITIALISED_DATA u32 five_level_paging;
u32 top_level_shift = 39;
u32 entries_per_level4_table = 1;
INITIALISED_DATA u64 level_switch_trampoline_base;

namespace {

// The top-level table, then the code.
constexpr u64 trampoline_area_size = 2 * page_size;

u8 trampoline_save_area[trampoline_area_size];

// Where the firmware's own low memory may begin. Implausible values in the BIOS data area are not believed.
u64 low_memory_bound(const boot_parameters& record) {
    constexpr u64 lowest = 0x20000;
    constexpr u64 highest = 0x9f000;
    if (efi_kind_from_signature(record) != efi_kind::none)
        return highest;

    u64 bound = base_memory_bytes();
    if (bound < lowest || bound > highest)
        bound = highest;
    if (const u64 extended_area = extended_bios_data_address(); extended_area > lowest)
        bound = std::min(bound, extended_area);
    return align_down(bound, page_size);
}

u64 find_trampoline_area(const boot_parameters& record) {
    const u64 bound = low_memory_bound(record);
    for (unsigned i = memory_map_length(record); i-- > 0;) {
        const memory_map_entry entry = record.memory_map[i];
        if (entry.start_address >= bound || entry.range_type != address_range::AddressRangeMemory)
            continue;
        const u64 end = align_down(std::min(entry.start_address + entry.byte_length, bound), page_size);
        if (end < trampoline_area_size)
            break;
        if (end - trampoline_area_size >= entry.start_address)
            return end - trampoline_area_size;
    }
    return bound - trampoline_area_size;
}

} // namespace

bool processor_has_five_levels() {
    constexpr u32 leaf_7_la57 = bit(16);
    return hw::cpuid(0).eax >= 7 && (hw::cpuid(7).ecx & leaf_7_la57);
}

void install_trampoline(u64 code) {
    memcpy(pointer_at(code), &level_switch_trampoline, sizeof level_switch_trampoline);
    u8* operand = pointer_at(code + level_switch_trampoline.jump_operand_offset);
    store_unaligned(operand, load_unaligned<u32>(operand) + low_half(code));
}

void put_level_on_top(u64* level5) {
    memset(level5, 0, page_size);
    level5[0] = address_of(table_of(hw::read_cr3())) | entry_present | entry_writable | entry_user | entry_accessed |
                entry_dirty;
}

u64* level4_table_below_top() {
    return table_of(table_of(hw::read_cr3())[0]);
}

void switch_paging_levels(boot_parameters* record, u64 table_page) {
    sanitise_boot_parameters(*record);
    boot_parameters_pointer = record;

    if (boot_cmdline_word("no5lvl") == 0 && processor_has_five_levels()) {
        five_level_paging = 1;
        top_level_shift = 48;
        entries_per_level4_table = entries_per_table;
    }
    if (((hw::read_cr4() & cr4_la57) != 0) == (five_level_paging != 0))
        return;

    level_switch_trampoline_base = find_trampoline_area(*record);
    u8* area = hw::low_memory(low_half(level_switch_trampoline_base));
    memcpy(trampoline_save_area, area, trampoline_area_size);
    memset(area, 0, trampoline_area_size);

    install_trampoline(address_of(area + page_size));
    if (five_level_paging)
        put_level_on_top(reinterpret_cast<u64*>(area));
    else
        memcpy(area, level4_table_below_top(), page_size);
    hw::call_level_switch(address_of(area + page_size), address_of(area));

    memcpy(pointer_at(table_page), area, page_size);
    hw::write_cr3(table_page);
    memcpy(area, trampoline_save_area, trampoline_area_size);
}

} // namespace korva
