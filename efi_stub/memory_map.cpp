#include "efi_stub/memory_map.hpp"

namespace korva::efi {

status refresh_memory_map(memory_map_snapshot* snapshot) {
    snapshot->map_bytes = snapshot->buffer_bytes;
    return boot_services().get_memory_map(&snapshot->map_bytes, snapshot + 1, &snapshot->firmware_map_key,
                                          &snapshot->descriptor_bytes, &snapshot->descriptor_version);
}

status fetch_memory_map(pool_buffer<memory_map_snapshot>* snapshot, bool install) {
    memory_map_snapshot probe{};
    if (boot_services().get_memory_map(&probe.map_bytes, nullptr, &probe.firmware_map_key, &probe.descriptor_bytes,
                                       &probe.descriptor_version) != EFI_BUFFER_TOO_SMALL)
        return EFI_LOAD_ERROR;

    const u64 buffer_bytes = probe.map_bytes + spare_descriptors * probe.descriptor_bytes;
    const memory_type type = install ? memory_type::acpi_reclaim : memory_type::loader_data;
    pool_buffer<memory_map_snapshot> fetched;
    if (const status result = fetched.allocate(sizeof(memory_map_snapshot) + buffer_bytes, type); failed(result))
        return result;
    fetched->buffer_bytes = buffer_bytes;

    // Installed before it is read, since installing a table may change the map.
    if (install) {
        const status result = boot_services().install_configuration_table(memory_map_snapshot::id, fetched.get());
        if (failed(result))
            return result;
    }
    if (const status result = refresh_memory_map(fetched.get()); failed(result)) {
        if (install)
            boot_services().install_configuration_table(memory_map_snapshot::id, nullptr);
        return result;
    }
    *snapshot = std::move(fetched);
    return EFI_SUCCESS;
}

} // namespace korva::efi
