#include "efi_stub/bus_mastering.hpp"

#include "efi_stub/firmware/guards.hpp"
#include "efi_stub/firmware/platform_protocols.hpp"
#include "efi_stub/log.hpp"

namespace korva::efi {
namespace {

constexpr u32 pci_command = 0x04;
constexpr u16 command_bus_master = bit(2);
constexpr u32 pci_class = 0x0a;
constexpr u16 class_vga_controller = 0x0300;
constexpr u16 class_pci_bridge = 0x0604;

// Nothing on bus 0 lies behind a bridge, and a display without its driver might take the framebuffer with it.
bool must_lose_its_driver(const pci_io_protocol& pci) {
    pci_location where{};
    u16 device_class = 0;
    return !failed(pci.get_location(&where)) && where.bus != 0 &&
           !failed(pci.read_register(pci_class, &device_class)) && device_class != class_vga_controller;
}

void stop_if_bridge(const pci_io_protocol& pci) {
    u16 device_class = 0, command = 0;
    if (failed(pci.read_register(pci_class, &device_class)) || device_class != class_pci_bridge)
        return;
    if (failed(pci.read_register(pci_command, &command)) || !(command & command_bus_master))
        return;
    if (failed(pci.write_register(pci_command, command & ~command_bus_master)))
        stub_log(AS_ERROR "ERROR: Failed to disable PCI busmastering\n");
}

} // namespace

void stop_bridge_bus_mastering() {
    handle_list devices;
    if (failed(devices.locate(pci_io_protocol::id))) {
        stub_log(AS_ERROR "ERROR: Failed to locate PCI I/O handles\n");
        return;
    }

    // The drivers go first, while their devices can still finish what they have begun.
    for (handle device : devices)
        if (const auto* pci = find_protocol<pci_io_protocol>(device); pci && must_lose_its_driver(*pci))
            boot_services().disconnect_controller(device);

    for (handle device : devices)
        if (const auto* pci = find_protocol<pci_io_protocol>(device))
            stop_if_bridge(*pci);
}

} // namespace korva::efi
