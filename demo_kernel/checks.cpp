#include "demo_kernel/checks.hpp"

#include "demo_kernel/machine.hpp"
#include "demo_kernel/paging.hpp"
#include "runtime/payload_format.hpp"
#include "runtime/processor.hpp"

#include <array>

namespace demo {

extern "C" const u64 known_words_start[], known_words_end[];

namespace {

bool any_check_failed;

[[gnu::section(".known_words"), gnu::used]] constexpr auto known_words = [] {
    std::array<u64, own_known_words> words{};
    for (u64 i = 0; i < words.size(); ++i)
        words[i] = known_word(i);
    return words;
}();

bool bytes_are_intact() {
    const u64 count = (address_of(known_words_end) - address_of(known_words_start)) / sizeof(u64);
    for (u64 i = 0; i < count; ++i)
        if (known_words_start[i] != known_word(i))
            return false;
    return count >= own_known_words;
}

// Needs no relocation, so it is what the two that do are held against.
u64 relative_start() {
    u64 address;
    asm("lea kernel_start(%%rip), %0" : "=r"(address));
    return address;
}

u64 start_from_32_bit_field() {
    u64 address;
    asm("mov $kernel_start, %0" : "=r"(address));
    return address;
}

u8* volatile start_from_64_bit_field = kernel_start;

bool bases_are_allowed(const hand_over& given) {
    const u64 base = relative_start();
    const bool randomised = given.record.header_copy.load_options & placement_randomised_bit;
    return is_aligned(given.physical_base | base, large_page_size) && given.physical_base >= link_base &&
           base >= kernel_virtual_base && base - kernel_window_base + kernel_size() <= kernel_window_size &&
           (randomised || base == kernel_virtual_base);
}

bool lies_in_usable_memory(const hand_over& given) {
    bool found = false;
    for_each_memory_range(given.record, [&](const memory_map_entry& entry) {
        found |= entry.range_type == address_range::AddressRangeMemory && entry.start_address <= given.physical_base &&
                 given.physical_base + kernel_size() <= entry.start_address + entry.byte_length;
    });
    return found;
}

bool spares_what_it_was_given(const hand_over& given) {
    const boot_parameters& record = given.record;
    bool clear = true;
    const auto spare = [&](u64 start, u64 length) {
        clear &= length == 0 || start + length <= given.physical_base || start >= given.physical_base + kernel_size();
    };
    spare(address_of(&record), sizeof record);
    spare(command_line_address(record), 1);
    spare(initrd_address(record), initrd_length(record));
    for_each_node(record, [&](const boot_data_node& node) { spare(address_of(&node), node.total_bytes()); });
    return clear;
}

bool interrupts_are_shut_out(const hand_over& given) {
    table_descriptor table;
    asm("sidt %0" : "=m"(table));
    return !(given.entry_flags & flags_interrupts) && table.limit == 0 && table.base == 0;
}

bool is_acpi_root_pointer(u64 address) {
    const auto* signature = &reach<u32>(address, 2);
    return signature[0] == signature32("RSD ") && signature[1] == signature32("PTR ");
}

} // namespace

void check(const char* name, bool holds) {
    print_line("check", name, holds ? " ok" : " FAILED");
    any_check_failed |= !holds;
}

void check_hand_over(const hand_over& given) {
    check("kernel bytes", bytes_are_intact());
    check("32-bit relocations", start_from_32_bit_field() == relative_start());
    check("64-bit relocations", address_of(start_from_64_bit_field) == relative_start());
    check("bases", bases_are_allowed(given));
    check("in usable memory", lies_in_usable_memory(given));
    check("clear of the loader's data", spares_what_it_was_given(given));
    // The EFI stub leaves the firmware's interrupt table in place.
    if (given.record.firmware_info.loader_signature == 0)
        check("interrupts off", interrupts_are_shut_out(given));
    if (given.record.rsdp_address != 0)
        check("ACPI root pointer", is_acpi_root_pointer(given.record.rsdp_address));
}

void end_with_verdict() {
    print_line("verdict", any_check_failed ? "UNSOUND" : "sound");
    switch_off(!any_check_failed);
}

} // namespace demo
