#include "efi_stub/payload_placement.hpp"

#include "efi_stub/log.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/page_protection.hpp"
#include "efi_stub/pages.hpp"
#include "efi_stub/random_seed.hpp"
#include "loader/entropy.hpp"
#include "loader/image_layout.hpp"
#include "loader/unpack.hpp"

namespace korva::efi {
namespace {

struct placement_choice {
    u64 virtual_base = link_base;
    u32 physical_random = 0; // 0 takes the first place there is
};

bool may_randomise_physically() {
    if (system_table_header().revision <= EFI_2_00_SYSTEM_TABLE_REVISION &&
        firmware_vendor_is(u"American Megatrends")) {
        stub_log(AS_DEBUG "DEBUG: AMI firmware v2.0 or older detected - disabling physical KASLR\n");
        return false;
    }
    if (placement_blocking_option) {
        stub_log(AS_INFORMATION "%s detected on the kernel command line - disabling physical KASLR\n",
                 placement_blocking_option);
        return false;
    }
    return true;
}

placement_choice choose_at_random() {
    u64 seed = 0;
    rng_fill_buffer(sizeof seed, &seed);
    seed ^= boot_entropy_value("EFI");

    const u64 span = kernel_window_size - link_base - payload.layout.payload_area_minimum;
    const u64 virtual_base = align_down(link_base + high_half(span * high_half(seed)), large_page_size);
    const u32 physical_random = may_randomise_physically() ? low_half(seed) : 0;
    boot_parameters_pointer->header_copy.load_options |= placement_randomised_bit;
    return {virtual_base, physical_random};
}

status make_kernel_code_executable(u64 run_address) {
    const payload_layout_constants& layout = payload.layout;
    if (const status result = make_range_executable(run_address, layout.first_exec_range_length); failed(result))
        return result;
    return make_range_executable(run_address + layout.second_exec_range_offset, layout.second_exec_range_length);
}

} // namespace

void decompress_error_warning(const char* message) {
    stub_log(AS_WARNING "WARNING: Decompression failed: %s\n", message);
}

status place_payload(placed_payload* placed) {
    const placement_choice choice = stub_nokaslr ? placement_choice{} : choose_at_random();

    placed->area_size = payload.area_size();
    if (const status result =
            alloc_pages_random_slot(placed->area_size, large_page_size, &placed->run_address, choice.physical_random,
                                    memory_type::loader_code, link_base, highest_firmware_address());
        failed(result))
        return result;
    page_guard area(placed->area_size, placed->run_address);

    placed->entry_offset = unpack_kernel_image(area.address(), choice.virtual_base, decompress_error_warning);
    if (placed->entry_offset == unpack_failed)
        return EFI_LOAD_ERROR;

    // From here on it is never given back: the firmware would hand out pages that may be read-only.
    return make_kernel_code_executable(area.release());
}

} // namespace korva::efi
