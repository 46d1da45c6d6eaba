/*
 * Prints the option ROMs in the boot data chain and the bus mastering state of PCI bridges, and
 * paints the last pixel of an EFI framebuffer.
 */
#include "demo_kernel/machine.hpp"
#include "demo_kernel/paging.hpp"
#include "tests/support/probing_kernel/probes.hpp"

namespace demo {
namespace {

// Of function 0 of a device on bus 0.
u32 read_pci_register(u32 device, u32 offset) {
    constexpr u16 address_port = 0xcf8, data_port = 0xcfc;
    constexpr u32 enable = bit(31);
    u32 value;
    // Selects the register that the next read of the data port gives, so the order matters. Device
    // 3, offset 8 sends 0x80001808.
    asm volatile("outl %0, %1" : : "a"(enable | device << 11 | offset), "d"(address_port));
    asm volatile("inl %1, %0" : "=a"(value) : "d"(data_port));
    return value;
}

} // namespace

void print_option_roms(const boot_parameters& record) {
    for_each_node(record, [](const boot_data_node& node) {
        if (node.node_type != node_type_option_rom)
            return;
        const rom& found = node.payload<rom>();
        print_line("option ROM", hex{found.vendor}, ":", hex{found.devid}, " at ", found.pci_segment, ":",
                   found.pci_bus, ":", found.pci_device, ".", found.pci_function);
        print_bytes("option ROM bytes", address_of(&found + 1), found.rom_length);
    });
}

void print_bridges() {
    constexpr u32 command_register = 4, class_register = 8;
    constexpr u32 bus_master = bit(2), class_pci_bridge = 0x0604;
    // An absent device reads as all ones, and class 0xffff is no bridge, so it needs no check of
    // its own.
    for (u32 device = 0; device < 32; ++device)
        if (read_pci_register(device, class_register) >> 16 == class_pci_bridge)
            print_line("bridge bus mastering", read_pci_register(device, command_register) & bus_master ? "on" : "off");
}

void paint_corner(const display_info& display) {
    if (display.display_kind != display_kind_efi_framebuffer)
        return;
    const u64 last_line = join_halves(display.framebuffer_base_high, display.framebuffer_base_low) +
                          display.framebuffer_size - display.framebuffer_line_bytes;
    // At 1024 pixels of 32 bits the pixel lies 1023 * 32 / 8 = 4092 bytes into the line. Eight red
    // bits at shift 16 give 0xff0000.
    reach<volatile u32>(last_line + (display.framebuffer_width - 1) * display.framebuffer_depth / 8) =
        (bit(display.red_mask_bits) - 1) << display.red_mask_shift;
}

} // namespace demo
