#include "efi_stub/exit_boot.hpp"

#include "efi_stub/bus_mastering.hpp"
#include "efi_stub/map_conversion.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/unaccepted_memory.hpp"
#include "runtime/hardware.hpp"

namespace korva::efi {
namespace {

constexpr u32 alternate_memory_kib_on_uefi = 32 * mib / kib;

// Allocates, from a first look at the map, all that converting the final one will need.
status prepare_conversion(map_extension_node* extension) {
    pool_buffer<memory_map_snapshot> snapshot;
    if (const status result = fetch_memory_map(&snapshot, false); failed(result))
        return result;

    const u64 count = snapshot->descriptors().count;
    pool_buffer<boot_data_node> node;
    if (count + spare_descriptors > memory_map_capacity) {
        extension->capacity = count + spare_descriptors - memory_map_capacity;
        const u64 size = sizeof(boot_data_node) + extension->capacity * sizeof(memory_map_entry);
        if (const status result = node.allocate(size); failed(result))
            return result;
    }
    if (const status result = create_unaccepted_table(low_half(count), snapshot.get()); failed(result))
        return result;
    extension->node = node.release();
    return EFI_SUCCESS;
}

} // namespace

status record_firmware_map_callback(const memory_map_snapshot* snapshot, firmware_map_context* context) {
    const u64 descriptors = snapshot->descriptors().address;
    *context->info = {
        .loader_signature = native_firmware_flag ? loader_signature_efi64 : loader_signature_efi32,
        .system_table_low = low_half(stub_system_table),
        .map_descriptor_bytes = low_half(snapshot->descriptor_bytes),
        .map_descriptor_version = snapshot->descriptor_version,
        .map_address_low = low_half(descriptors),
        .map_total_bytes = low_half(snapshot->map_bytes),
        .system_table_high = high_half(stub_system_table),
        .map_address_high = high_half(descriptors),
    };
    return EFI_SUCCESS;
}

status leave_boot_services(handle image, firmware_map_context* context, final_map_callback callback) {
    if (stub_disable_pci_dma)
        stop_bridge_bus_mastering();

    pool_buffer<memory_map_snapshot> fetched;
    if (const status result = fetch_memory_map(&fetched, true); failed(result))
        return result;
    memory_map_snapshot* snapshot = fetched.release();

    if (const status result = callback(snapshot, context); failed(result))
        return result;
    if (const status result = boot_services().exit_boot_services(image, snapshot->firmware_map_key);
        result != EFI_INVALID_PARAMETER)
        return result;

    // An event changed the map in between. The first attempt has stopped the timer, so it will not happen again, and
    // it may have shut down every service but these two (UEFI 2.10, 7.4.6).
    if (const status result = refresh_memory_map(snapshot); failed(result))
        return result;
    if (const status result = callback(snapshot, context); failed(result))
        return result;
    return boot_services().exit_boot_services(image, snapshot->firmware_map_key);
}

status exit_boot(handle image, boot_parameters& record) {
    map_extension_node extension{};
    if (const status result = prepare_conversion(&extension); failed(result))
        return result;

    firmware_map_context context{&record, &record.firmware_info};
    if (const status result = leave_boot_services(image, &context, record_firmware_map_callback); failed(result))
        return result;

    record.alternate_memory_kib = alternate_memory_kib_on_uefi;
    if (failed(convert_memory_map(record, extension)))
        hw::halt_forever();
    return EFI_SUCCESS;
}

} // namespace korva::efi
