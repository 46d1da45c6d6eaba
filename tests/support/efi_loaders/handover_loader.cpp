// Fills a boot record itself, as a loader does that copies the image's whole first sector into it, and calls the 64-bit
// handover entry, on a machine that it has made as awkward as it may.
#include "runtime/efi_tables.hpp"
#include "setup/image_headers.hpp"
#include "tests/support/efi_loaders/handover_image.hpp"

namespace test_loader {
namespace {

constexpr u64 EFI_MEMORY_WB = bit(3);
constexpr u64 EFI_MEMORY_XP = bit(14);
constexpr u64 EFI_MEMORY_RO = bit(17);

void protect(u64 start, u64 length, u64 attribute) {
    auto* services = pointer_at<dxe_services>(search_configuration_tables<usize>(
        system_table->configuration_table, system_table->number_of_table_entries, dxe_services::id));
    require_success(services->set_memory_space_attributes(start, length, EFI_MEMORY_WB | attribute), u"protect memory");
}

// Leaves no room for a kernel below 4 GiB, and more ranges than the record holds.
void riddle_with_reserved_pages(const efi::memory_descriptor& range) {
    for (u64 offset = page_size; offset < range.byte_length(); offset += 512 * kib) {
        u64 address = range.physical_start + offset;
        // The firmware may have taken this page for its own books by now.
        boot().allocate_pages(allocate_type::address, memory_type::reserved, 1, &address);
    }
}

// The kernel must go above 4 GiB, where nothing may be executed until the firmware is told otherwise.
void obstruct_free_memory() {
    for (const efi::memory_descriptor& range : current_memory_map()) {
        if (range.type != memory_type::conventional)
            continue;
        if (range.physical_start < 4 * gib)
            riddle_with_reserved_pages(range);
        else
            protect(range.physical_start, range.byte_length(), EFI_MEMORY_XP);
    }
}

} // namespace

status loader_main() {
    const u8* file = read_image().data;
    u8* image = load_protected_mode_image(file);
    protect(address_of(image), load_unaligned<image_headers>(file).optional.size_of_code, EFI_MEMORY_RO);
    boot_parameters& record = make_record(file);
    leave_seeds();
    obstruct_free_memory();

    u8* entry = image + record.header_copy.handover_entry_offset + 0x200;
    return reinterpret_cast<status (*)(handle, void*, boot_parameters*)>(entry)(own_handle, system_table, &record);
}

} // namespace test_loader
