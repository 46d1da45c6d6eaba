#include "efi_stub/apple.hpp"

#include "efi_stub/firmware/guards.hpp"
#include "efi_stub/log.hpp"
#include "efi_stub/smbios.hpp"
#include "runtime/boot_data.hpp"
#include "runtime/strings.hpp"

namespace korva::efi {
namespace {

constexpr char apple_set_os_models[][15] = {"MacBookPro11,3", "MacBookPro11,5", "MacBookPro13,3", "MacBookPro14,3",
                                            "MacBookPro15,1", "MacBookPro15,3", "MacBookPro16,1", "MacBookPro16,4"};

void pass_on_device_properties(boot_parameters& record) {
    const auto* properties = find_protocol<apple_properties_protocol>();
    if (!properties)
        return;
    if (properties->version() != apple_properties_protocol::known_version) {
        stub_log(AS_ERROR "ERROR: Unsupported properties proto version\n");
        return;
    }

    u32 size = 0;
    properties->get_all(nullptr, &size);
    if (size == 0)
        return;

    pool_buffer<boot_data_node> node;
    status result;
    do {
        if (failed(node.allocate(sizeof(boot_data_node) + size))) {
            stub_log(AS_ERROR "ERROR: Failed to allocate memory for 'properties'\n");
            return;
        }
        result = properties->get_all(&node->payload<u8>(), &size);
    } while (result == EFI_BUFFER_TOO_SMALL);
    if (failed(result))
        return;

    node->node_type = node_type_device_properties;
    node->node_payload_bytes = size;
    append_node(record, node.release());
}

// Null when the machine does not tell.
const char* product_name() {
    constexpr u64 product_name_offset = 5;
    const smbios_header* system = smbios_record_by_type(smbios_system_information);
    if (!system)
        system = smbios_record_from_tables(smbios_system_information);
    return smbios_record_string(system, pointer_at(address_of(system) + product_name_offset));
}

bool model_needs_set_os() {
    if (const char* name = product_name())
        for (const char* model : apple_set_os_models)
            if (strcmp(name, model) == 0)
                return true;
    return false;
}

// The two texts are the ones that the firmware of those models looks for.
void call_set_os() {
    const auto* protocol = find_protocol<apple_set_os>();
    if (!protocol)
        return;
    if (protocol->version() >= 2 && failed(protocol->set_os_vendor("Apple Inc.")))
        stub_log(AS_ERROR "ERROR: Failed to set OS vendor via apple_set_os\n");
    if (protocol->version() >= 1 && failed(protocol->set_os_version("Mac OS X 10.9")))
        stub_log(AS_ERROR "ERROR: Failed to set OS version via apple_set_os\n");
}

} // namespace

void serve_apple_firmware(boot_parameters& record) {
    if (!firmware_vendor_is(u"Apple"))
        return;
    pass_on_device_properties(record);
    if (native_firmware_flag && model_needs_set_os())
        call_set_os();
}

} // namespace korva::efi
