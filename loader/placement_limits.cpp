#include "loader/placement_limits.hpp"

#include "loader/paging_levels.hpp"
#include "loader/scratch_heap.hpp"
#include "runtime/boot_parameters.hpp"
#include "runtime/command_line.hpp"
#include "runtime/memory.hpp"
#include "runtime/numbers.hpp"
#include "runtime/report.hpp"
#include "runtime/strings.hpp"
#include "runtime/tokeniser.hpp"

#include <algorithm>

namespace korva {

region avoid_ranges[avoid_first_memmap + memmap_range_capacity];
bool memmap_overflow;
u64 huge_page_reserve;
u64 placement_limit;

namespace {

u32 memmap_range_count;
bool huge_page_1g_selected;

// SIZE#START, SIZE$START and SIZE!START set a range aside, SIZE@START adds memory, and a bare SIZE is a limit.
// Returns false when the item ends its list.
bool apply_memmap_item(const char* item) {
    const char* after_size;
    const u64 size = parse_size_suffixed(item, &after_size);
    if (after_size == item) // "exactmap" among others
        return false;
    if (*after_size == '@')
        return true;

    const bool sets_aside = *after_size == '#' || *after_size == '$' || *after_size == '!';
    const u64 start = sets_aside ? parse_size_suffixed(after_size + 1, nullptr) : 0;
    if (start != 0)
        avoid_ranges[avoid_first_memmap + memmap_range_count++] = {start, size};
    else if (size != 0)
        placement_limit = std::min(placement_limit, size);
    return true;
}

void apply_memmap(const char* list) {
    while (memmap_range_count < memmap_range_capacity) {
        const char* comma = strchr(list, ',');
        if (!apply_memmap_item(list) || !comma)
            return;
        list = comma + 1;
    }
    memmap_overflow = true;
}

void apply_huge_page_size(const char* value) {
    const bool is_1g = parse_size_suffixed(value, nullptr) == gib;
    if (is_1g && huge_page_1g_selected)
        print_boot_warning("Repeatedly set hugeTLB page size of 1G!\n");
    huge_page_1g_selected = is_1g;
}

void apply_huge_page_count(const char* value) {
    if (huge_page_1g_selected && parse_u64_strict(value, 0, &huge_page_reserve) != 0)
        print_boot_warning("Failed to parse hugepages= boot parameter\n");
}

// Returns false when the parameter ends the parse.
bool apply_parameter(const char* name, const char* value) {
    if (!value)
        return true;

    if (strcmp(name, "memmap") == 0) {
        apply_memmap(value);
    } else if (strcmp(name, "hugepagesz") == 0) {
        apply_huge_page_size(value);
    } else if (strcmp(name, "hugepages") == 0) {
        apply_huge_page_count(value);
    } else if (strcmp(name, "mem") == 0 && strcmp(value, "nopentium") != 0) {
        const u64 size = parse_size_suffixed(value, nullptr);
        if (size == 0)
            return false;
        placement_limit = std::min(placement_limit, size);
    }
    return true;
}

void apply_options(const char* command_line, usize length) {
    const scratch_array<char> tmp_cmdline(length + 1);
    if (!tmp_cmdline)
        halt_with_error("Failed to allocate space for tmp_cmdline");
    memcpy(tmp_cmdline.get(), command_line, length);
    tmp_cmdline.get()[length] = '\0';
    for_each_parameter(tmp_cmdline.get(), apply_parameter);
}

} // namespace

void gather_placement_limits(u64 input, u64 output) {
    const boot_parameters& record = *boot_parameters_pointer;
    placement_limit = five_level_paging ? bit(52) : bit(46);

    avoid_ranges[avoid_working_area] = {input, output + record.header_copy.working_area_size - input};
    avoid_ranges[avoid_initrd] = {initrd_address(record), initrd_length(record)};
    avoid_ranges[avoid_record] = {address_of(&record), sizeof record};

    if (const char* command_line = pointer_at<char>(boot_cmdline_address())) {
        const usize length = strnlen(command_line, max_command_line_length);
        avoid_ranges[avoid_command_line] = {address_of(command_line), length + 1};
        apply_options(command_line, length);
    }
}

} // namespace korva
