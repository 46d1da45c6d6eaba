// Makes the firmware look like a confidential guest's, for the model in tests/support/confidential_host: it lists a CC
// blob, and its map has unaccepted memory.
#include "tests/support/confidential_host/memory_plan.hpp"
#include "tests/support/efi_loaders/loader.hpp"

namespace test_loader {
namespace {

using namespace korva::test;

constexpr guid cc_blob_id = make_guid("067b1f5f-cf26-44c5-8554-93d777912d42");

// The firmware has no memory of this type, and it lets none be allocated as unaccepted.
constexpr memory_type stand_in_type = memory_type::unusable;

boot_services firmware;

void claim(u64 start, u64 end, memory_type type) {
    require_success(boot().allocate_pages(allocate_type::address, type, (end - start) / page_size, &start),
                    u"claim a range");
}

void meet_model(u64 place, void* argument = nullptr) {
    constexpr u8 ret = 0xc3;
    *pointer_at<volatile u8>(place) = ret;
    reinterpret_cast<void (*)(void*)>(place)(argument);
}

EFIAPI status get_retyped_map(usize* size, void* map, usize* key, usize* stride, u32* version) {
    const status result = firmware.get_memory_map(size, map, key, stride, version);
    for (usize offset = 0; result == success && offset < *size; offset += *stride)
        if (auto* descriptor = pointer_at<efi::memory_descriptor>(address_of(map) + offset);
            descriptor->type == stand_in_type)
            descriptor->type = memory_type::unaccepted;
    return result;
}

EFIAPI status exit_and_meet_model(handle image, usize map_key) {
    const status result = firmware.exit_boot_services(image, map_key);
    if (result == success)
        meet_model(meeting_after_boot_services);
    return result;
}

} // namespace

status loader_main() {
    claim(cc_blob_address, meeting_before_start, memory_type::acpi_nvs);
    claim(meeting_before_start, meeting_before_start + page_size, memory_type::loader_code);
    require_success(boot().install_configuration_table(&cc_blob_id, pointer_at(cc_blob_address)), u"list the CC blob");
    for (const auto [start, end] : unaccepted_in_map)
        claim(start, end, stand_in_type);

    firmware = boot();
    boot().get_memory_map = get_retyped_map;
    boot().exit_boot_services = exit_and_meet_model;

    const handle image = load_with_command_line();
    meet_model(meeting_before_start, protocol_of<loaded_image>(image).image_base);
    return boot().start_image(image, nullptr, nullptr);
}

} // namespace test_loader
