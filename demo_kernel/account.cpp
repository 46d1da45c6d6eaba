#include "demo_kernel/account.hpp"

#include "demo_kernel/machine.hpp"
#include "demo_kernel/paging.hpp"

namespace demo {
namespace {

const char* yes_or_no(bool condition) {
    return condition ? "yes" : "no";
}

const char* firmware_name(u32 signature) {
    return signature == loader_signature_efi64   ? "UEFI, 64-bit"
           : signature == loader_signature_efi32 ? "UEFI, 32-bit"
                                                 : "no UEFI";
}

const char* secure_boot_name(secure_boot state) {
    static const char* const names[] = {"not set", "undetermined", "disabled", "enabled"};
    return state <= secure_boot::enabled ? names[static_cast<u8>(state)] : "unknown";
}

const char* range_name(address_range type) {
    switch (type) {
    case address_range::AddressRangeMemory:
        return "usable";
    case address_range::AddressRangeReserved:
        return "reserved";
    case address_range::AddressRangeACPI:
        return "ACPI tables";
    case address_range::AddressRangeNVS:
        return "ACPI storage";
    case address_range::AddressRangeUnusable:
        return "unusable";
    case address_range::AddressRangePersistentMemory:
        return "persistent";
    case address_range::range_specific_purpose:
        return "specific purpose";
    }
    return "unknown";
}

u32 fnv1a(const u8* bytes, u64 length) {
    u32 hash = 0x811c9dc5;
    for (u64 i = 0; i < length; ++i)
        hash = (hash ^ bytes[i]) * 0x01000193;
    return hash;
}

void print_placement(const hand_over& given) {
    print_line("physical base", hex{given.physical_base});
    print_line("virtual base", hex{address_of(kernel_start)});
    print_line("randomised", yes_or_no(given.record.header_copy.load_options & placement_randomised_bit));
    print_line("paging levels", paging_levels());
}

void print_loader_data(const boot_parameters& record) {
    if (const u64 address = command_line_address(record); address != 0)
        print_line("command line", &reach<const char>(address, max_command_line_length + 1));
    if (const u64 length = initrd_length(record); length != 0) {
        const u64 address = initrd_address(record);
        print_line("initrd", length, " bytes at ", hex{address});
        print_line("initrd FNV-1a", hex{fnv1a(&reach<u8>(address, length), length), 8});
    }
    for_each_node(record, [](const boot_data_node& node) {
        print_line("boot data", "type ", hex{node.node_type}, ", ", node.node_payload_bytes, " bytes at ",
                   hex{address_of(&node)});
    });
}

void print_firmware(const boot_parameters& record) {
    print_line("firmware", firmware_name(record.firmware_info.loader_signature));
    print_line("secure boot", static_cast<u8>(record.secure_boot_state), " (",
               secure_boot_name(record.secure_boot_state), ")");
    if (record.rsdp_address != 0)
        print_line("ACPI root pointer", hex{record.rsdp_address});
    if (record.cc_blob_pointer != 0)
        print_line("CC blob", hex{record.cc_blob_pointer});
}

void print_display(const display_info& display) {
    if (display.display_kind == display_kind_vesa_framebuffer || display.display_kind == display_kind_efi_framebuffer)
        print_line("display", display.display_kind == display_kind_efi_framebuffer ? "EFI" : "VESA", " framebuffer, ",
                   display.framebuffer_width, "x", display.framebuffer_height, "x", display.framebuffer_depth, " at ",
                   hex{join_halves(display.framebuffer_base_high, display.framebuffer_base_low)});
    else if (display.text_columns != 0)
        print_line("display", "text, ", display.text_columns, "x", display.text_rows);
}

void print_disks(const boot_parameters& record) {
    constexpr unsigned sector_count_offset = 16; // in the EDD drive parameters
    for (unsigned i = 0; i < record.disk_record_count && i < disk_record_capacity; ++i) {
        const disk_record& disk = record.disk_records[i];
        print_line("disk", hex{disk.drive_number}, ", ",
                   load_unaligned<u64>(disk.drive_parameters + sector_count_offset), " sectors");
    }
    for (unsigned i = 0; i < record.disk_signature_count && i < disk_signature_capacity; ++i)
        print_line("disk signature", hex{record.disk_signatures[i], 8});
}

void print_memory_range(const memory_map_entry& entry) {
    print_line("memory", hex{entry.start_address, 10}, " to ", hex{entry.start_address + entry.byte_length, 10}, " ",
               range_name(entry.range_type));
}

} // namespace

void print_account(const hand_over& given) {
    print("\nKorva demo kernel\n");
    print_placement(given);
    print_line("boot record", hex{address_of(&given.record)});
    print_firmware(given.record);
    print_loader_data(given.record);
    print_display(given.record.display_info);
    print_disks(given.record);
    for_each_memory_range(given.record, print_memory_range);
}

} // namespace demo
