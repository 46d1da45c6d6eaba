#include "efi_stub/main.hpp"

#include "cc_guest/hooks.hpp"
#include "cc_guest/sev/feature_gate.hpp"
#include "cc_guest/sev/startup.hpp"
#include "efi_stub/apple.hpp"
#include "efi_stub/event_log.hpp"
#include "efi_stub/exit_boot.hpp"
#include "efi_stub/framebuffer.hpp"
#include "efi_stub/initrd.hpp"
#include "efi_stub/load_options.hpp"
#include "efi_stub/log.hpp"
#include "efi_stub/option_roms.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/page_protection.hpp"
#include "efi_stub/pages.hpp"
#include "efi_stub/paging_switch.hpp"
#include "efi_stub/payload_placement.hpp"
#include "efi_stub/random_seed.hpp"
#include "efi_stub/secure_boot.hpp"
#include "efi_stub/unaccepted_memory.hpp"
#include "runtime/boot_parameters.hpp"
#include "runtime/hardware.hpp"
#include "runtime/memory.hpp"

namespace korva::efi {

const loaded_image_protocol* stub_loaded_image;

namespace {

// Goes on only after a success. A step that has already said what went wrong has no message.
void require(handle image, status result, const char* message = nullptr) {
    if (!failed(result))
        return;
    if (message)
        stub_log(message);
    stub_log(AS_ERROR "ERROR: efi_stub_entry() failed!\n");
    stub_exit_to_firmware(image, result);
}

// Does what a boot loader would have done.
status build_record(handle image, u64* address) {
    constexpr u8 stub_loader_identity = 0x21;
    if (const status result = boot_services().handle_protocol(image, &stub_loaded_image); failed(result)) {
        stub_log(AS_ERROR "ERROR: Failed to get handle for LOADED_IMAGE_PROTOCOL\n");
        return result;
    }
    if (const status result = alloc_pages_below(sizeof(boot_parameters), address, UINT64_MAX); failed(result))
        return result;
    page_guard page(sizeof(boot_parameters), *address);

    boot_parameters& record = *pointer_at<boot_parameters>(*address);
    memset(&record, 0, sizeof record);
    record.header_copy.header_word_1f2 = 1;
    record.header_copy.video_mode_request = video_mode_normal;
    record.header_copy.loader_identity = stub_loader_identity;
    record.header_copy.initrd_address_limit = default_initrd_address_limit;

    const u64 command_line = address_of(command_line_from_load_options(*stub_loaded_image));
    if (command_line == 0)
        return EFI_OUT_OF_RESOURCES;
    record.header_copy.command_line_address_low = low_half(command_line);
    record.command_line_address_high = high_half(command_line);
    page.release();
    return EFI_SUCCESS;
}

// A loader that copied the image's whole first sector into its record has left the PE header in fields that the
// stub and the kernel read, the initrd's length among them; the marker that came with it says so.
boot_parameters& given_or_built_record(handle image, u64 address) {
    if (address == 0) {
        if (const status result = build_record(image, &address); failed(result))
            stub_exit_to_firmware(image, result);
        return *pointer_at<boot_parameters>(address);
    }
    boot_parameters& record = *pointer_at<boot_parameters>(address);
    sanitise_boot_parameters(record);
    return record;
}

// While the firmware can still show why.
void refuse_unhandled_snp_features(handle image) {
    if (const u64 unhandled = snp_unhandled_features(read_encryption_status()); unhandled != 0) {
        stub_log(AS_ERROR "ERROR: Unsupported SEV-SNP features detected: 0x%llx\n", unhandled);
        stub_exit_to_firmware(image, EFI_UNSUPPORTED);
    }
}

status read_options(boot_parameters& record) {
    const char* command_line = pointer_at<const char>(command_line_address(record));
    find_placement_blocking_option(command_line);
    const status result = parse_stub_options(command_line);
    if (stub_mem_encrypt > 0)
        record.header_copy.extended_load_options |= memory_encryption_requested_bit;
    return result;
}

// Without one of its own, the stub leaves the record with whatever a boot loader put there.
status load_initrd(boot_parameters& record) {
    const initrd_location* loaded = nullptr;
    const status result =
        load_initrd_any_source(stub_loaded_image, record.header_copy.initrd_address_limit, UINT64_MAX, &loaded);
    if (loaded && loaded->byte_length != 0) {
        record.header_copy.initrd_address_low = low_half(loaded->start_address);
        record.initrd_address_high = high_half(loaded->start_address);
        record.header_copy.initrd_length_low = low_half(loaded->byte_length);
        record.initrd_length_high = high_half(loaded->byte_length);
    }
    return result;
}

void describe_display(boot_parameters& record) {
    memset(&record.display_info, 0, sizeof record.display_info);
    memset(record.edid_block, 0, sizeof record.edid_block);
    setup_framebuffer_output(&record.display_info, record.edid_block);
}

[[noreturn]] void boot(handle image, u64 given_record) {
    if (system_table_header().signature != EFI_SYSTEM_TABLE_SIGNATURE)
        stub_exit_to_firmware(image, EFI_INVALID_PARAMETER);
    boot_parameters& record = given_or_built_record(image, given_record);
    refuse_unhandled_snp_features(image);
    find_protection_services();
    require(image, efi_setup_5level_paging(), AS_ERROR "ERROR: efi_setup_5level_paging() failed!\n");
    require(image, read_options(record), AS_ERROR "ERROR: Failed to parse options\n");

    boot_parameters_pointer = &record;
    placed_payload kernel{};
    require(image, place_payload(&kernel), AS_ERROR "ERROR: Failed to decompress kernel\n");
    require(image, load_initrd(record));

    // A value that names no state is the fill of the image's own first sector, which a loader copied; not its word.
    if (record.secure_boot_state == secure_boot::unset || record.secure_boot_state > secure_boot::enabled)
        record.secure_boot_state = query_secure_boot_state();
    publish_random_seed_table();
    publish_tpm_event_log();
    describe_display(record);
    collect_option_roms(record);
    serve_apple_firmware(record);
    allow_unaccepted_memory();
    require(image, exit_boot(image, record), AS_ERROR "ERROR: exit_boot() failed!\n");

    memory_encryption_startup(&record);
    stub_paging_level_switch();
    hw::enter_kernel(kernel.run_address + kernel.entry_offset, address_of(&record));
}

} // namespace

void stub_exit_to_firmware(handle image, status result) {
    boot_services().exit(image, result);
    hw::halt_forever();
}

} // namespace korva::efi

void korva::efi_stub_entry(u64 image_handle, u64 system_table, u64 record) {
    efi::stub_system_table = system_table;
    efi::boot(pointer_at<efi::opaque_handle>(image_handle), record);
}
