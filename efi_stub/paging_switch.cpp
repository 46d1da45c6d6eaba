#include "efi_stub/paging_switch.hpp"

#include "efi_stub/firmware/call.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/page_protection.hpp"
#include "efi_stub/pages.hpp"
#include "loader/image_layout.hpp"
#include "loader/paging_levels.hpp"
#include "runtime/hardware.hpp"
#include "runtime/memory.hpp"

namespace korva::efi {

u64 stub_trampoline_pages;

namespace {

// The trampoline's selectors, which the firmware's table need not have.
constexpr u64 stub_gdt[] = {0, descriptor_code_32 | descriptor_accessed, descriptor_code_64 | descriptor_accessed};
static_assert(selector_code_32 == 1 * sizeof(u64) && selector_code_64 == 2 * sizeof(u64));

// Returns the new top-level table. It has to lie below 4 GiB, since 32-bit code loads it.
u64* top_table_for(bool five_levels, u64* spare) {
    if (five_levels) {
        put_level_on_top(spare);
        return spare;
    }
    u64* level4 = level4_table_below_top();
    if (address_of(level4) <= UINT32_MAX)
        return level4;
    memcpy(spare, level4, page_size);
    return spare;
}

} // namespace

status efi_setup_5level_paging() {
    if (!native_firmware_flag || !processor_has_five_levels())
        return EFI_SUCCESS;
    if (const status result = alloc_pages_below(2 * page_size, &stub_trampoline_pages, UINT32_MAX); failed(result))
        return result;

    constexpr u8 nop = 0x90;
    constexpr usize code_size = sizeof level_switch_trampoline.code;
    install_trampoline(stub_trampoline_pages);
    memset(pointer_at(stub_trampoline_pages + code_size), nop, page_size - code_size);
    return make_range_executable(stub_trampoline_pages, page_size);
}

void stub_paging_level_switch() {
    const bool has_five_levels = (hw::read_cr4() & cr4_la57) != 0;
    const bool wants_five_levels = !stub_no5lvl;
    if (has_five_levels == wants_five_levels || stub_trampoline_pages == 0)
        return;

    const u64* new_top = top_table_for(wants_five_levels, pointer_at<u64>(stub_trampoline_pages + page_size));
    hw::load_descriptor_table({sizeof stub_gdt - 1, address_of(stub_gdt)});
    hw::call_level_switch(stub_trampoline_pages, address_of(new_top));
}

} // namespace korva::efi
