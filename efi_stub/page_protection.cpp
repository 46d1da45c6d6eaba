#include "efi_stub/page_protection.hpp"

#include "efi_stub/log.hpp"

#include <algorithm>

namespace korva::efi {

const dxe_services* dxe_services_table;
const memory_attribute_interface* memory_attribute_protocol;

namespace {

status make_executable_by_protocol(u64 base, u64 length) {
    status result = memory_attribute_protocol->set_memory_attributes(base, length, EFI_MEMORY_RO);
    if (failed(result)) {
        stub_log(AS_WARNING "WARNING: Failed to set EFI_MEMORY_RO attribute\n");
        return result;
    }
    result = memory_attribute_protocol->clear_memory_attributes(base, length, EFI_MEMORY_XP);
    if (failed(result))
        stub_log(AS_WARNING "WARNING: Failed to clear EFI_MEMORY_XP attribute\n");
    return result;
}

bool is_protected_memory(const gcd_memory_space_descriptor& space) {
    return (space.type == gcd_memory_type::system_memory || space.type == gcd_memory_type::more_reliable) &&
           (space.attributes & (EFI_MEMORY_RO | EFI_MEMORY_XP));
}

// The DXE services can only replace all attributes at once, so the range ends up writable too.
void unprotect_by_dxe_services(u64 start, u64 end) {
    for (u64 address = start; address < end;) {
        gcd_memory_space_descriptor space{};
        if (failed(dxe_services_table->get_memory_space_descriptor(address, &space)))
            return;
        address = space.base_address + space.length;
        if (!is_protected_memory(space))
            continue;

        const u64 from = std::max(space.base_address, align_down(start, page_size));
        const u64 to = std::min(address, align_up(end, page_size));
        if (const status result = dxe_services_table->set_memory_space_attributes(from, to - from, EFI_MEMORY_WB);
            failed(result)) {
            stub_log(AS_WARNING "WARNING: Unable to unprotect memory range [%08lx,%08lx]: %lx\n", from, to, result);
            return;
        }
    }
}

} // namespace

void find_protection_services() {
    dxe_services_table = pointer_at<dxe_services>(find_config_table(dxe_services::id));
    if (dxe_services_table && dxe_services_table->header().signature != DXE_SERVICES_SIGNATURE) {
        stub_log(AS_WARNING "WARNING: Ignoring DXE services table: invalid signature\n");
        dxe_services_table = nullptr;
    }
    memory_attribute_protocol = find_protocol<memory_attribute_interface>();
}

status make_range_executable(u64 start, u64 size) {
    // Firmware refuses a length of 0.
    if (size == 0)
        return EFI_SUCCESS;

    if (memory_attribute_protocol) {
        const u64 base = align_down(start, page_size);
        return make_executable_by_protocol(base, align_up(start + size, page_size) - base);
    }
    if (dxe_services_table)
        unprotect_by_dxe_services(start, start + size);
    return EFI_SUCCESS;
}

void protect_image_sections(u64 start, u32 length, u64 code_length) {
    const auto* protocol = find_protocol<memory_attribute_interface>();
    if (!protocol)
        return;

    u64 attributes = 0;
    if (const status result = protocol->get_memory_attributes(start, length, &attributes); failed(result)) {
        stub_log(AS_WARNING "WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n", result);
        return;
    }
    if (failed(protocol->set_memory_attributes(start, code_length, EFI_MEMORY_RO))) {
        stub_log(AS_WARNING "WARNING: Failed to remap code region read-only\n");
        return;
    }

    if (attributes & EFI_MEMORY_XP) {
        if (failed(protocol->clear_memory_attributes(start, code_length, EFI_MEMORY_XP)))
            stub_log(AS_WARNING "WARNING: Failed to remap code region executable\n");
    } else if (failed(protocol->set_memory_attributes(start + code_length, length - code_length, EFI_MEMORY_XP))) {
        stub_log(AS_WARNING "WARNING: Failed to remap data region non-executable\n");
    }
}

} // namespace korva::efi
