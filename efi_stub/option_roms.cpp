#include "efi_stub/option_roms.hpp"

#include "efi_stub/firmware/guards.hpp"
#include "efi_stub/firmware/platform_protocols.hpp"
#include "efi_stub/log.hpp"
#include "runtime/boot_data.hpp"
#include "runtime/memory.hpp"

namespace korva::efi {
namespace {

constexpr u32 pci_vendor_id = 0x00;
constexpr u32 pci_device_id = 0x02;
// An expansion ROM's base address register decodes no more.
constexpr u64 largest_rom_size = 16 * mib;

bool describe_device(const pci_io_protocol& pci, rom* description) {
    u16 vendor = 0, devid = 0;
    if (failed(pci.read_register(pci_vendor_id, &vendor))) {
        stub_log(AS_ERROR "ERROR: Failed to read rom->vendor\n");
        return false;
    }
    if (failed(pci.read_register(pci_device_id, &devid))) {
        stub_log(AS_ERROR "ERROR: Failed to read rom->devid\n");
        return false;
    }
    pci_location where{};
    if (failed(pci.get_location(&where)))
        return false;
    *description = {vendor, devid, 0, pci.rom_size(), where.segment, where.bus, where.device, where.function};
    return true;
}

void collect_option_rom(boot_parameters& record, const pci_io_protocol& pci) {
    const u64 size = pci.rom_size();
    if (size == 0 || size > largest_rom_size || !pci.rom_image())
        return;

    pool_buffer<boot_data_node> node;
    if (failed(node.allocate(sizeof(boot_data_node) + sizeof(rom) + size))) {
        stub_log(AS_ERROR "ERROR: Failed to allocate memory for 'rom'\n");
        return;
    }
    node->node_type = node_type_option_rom;
    node->node_payload_bytes = low_half(sizeof(rom) + size);

    rom& description = node->payload<rom>();
    if (!describe_device(pci, &description))
        return;
    memcpy(description.rom_image(), pci.rom_image(), size);
    append_node(record, node.release());
}

} // namespace

void collect_option_roms(boot_parameters& record) {
    handle_list devices;
    if (failed(devices.locate(pci_io_protocol::id)))
        return;
    for (handle device : devices)
        if (const auto* pci = find_protocol<pci_io_protocol>(device))
            collect_option_rom(record, *pci);
}

} // namespace korva::efi
