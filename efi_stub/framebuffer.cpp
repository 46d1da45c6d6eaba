#include "efi_stub/framebuffer.hpp"

#include "efi_stub/firmware/guards.hpp"
#include "efi_stub/graphics_modes.hpp"
#include "runtime/memory.hpp"

namespace korva::efi {
namespace {

struct graphics_device {
    handle device;
    const graphics_output_protocol* output;
};

bool is_console_device(handle device) {
    const void* no_interface = nullptr;
    return !failed(boot_services().handle_protocol(device, EFI_CONSOLE_OUT_DEVICE_GUID, &no_interface));
}

// The first that shows the console, else the first; both members are null when none has a framebuffer.
graphics_device choose_device(const handle_list& devices) {
    graphics_device first{};
    for (handle device : devices) {
        const auto* output = find_protocol<graphics_output_protocol>(device);
        if (!output || !output->mode().info().has_framebuffer())
            continue;
        if (is_console_device(device))
            return {device, output};
        if (!first.output)
            first = {device, output};
    }
    return first;
}

pixel_bitmask masks_of(const mode_information& mode) {
    switch (mode.format) {
    case pixel_format::bit_mask:
        return mode.pixel_information;
    case pixel_format::red_green_blue:
        return {0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000};
    default:
        return {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
    }
}

void describe_pixels(const pixel_bitmask& masks, display_info* info) {
    mask_to_size_and_shift(masks.red_mask, &info->red_mask_shift, &info->red_mask_bits);
    mask_to_size_and_shift(masks.green_mask, &info->green_mask_shift, &info->green_mask_bits);
    mask_to_size_and_shift(masks.blue_mask, &info->blue_mask_shift, &info->blue_mask_bits);
    mask_to_size_and_shift(masks.reserved_mask, &info->reserved_mask_shift, &info->reserved_mask_bits);
    info->framebuffer_depth =
        info->red_mask_bits + info->green_mask_bits + info->blue_mask_bits + info->reserved_mask_bits;
}

void describe_framebuffer(const graphics_output_mode& current, display_info* info) {
    const mode_information& mode = current.info();
    const u64 base = current.frame_buffer_base();
    describe_pixels(masks_of(mode), info);

    info->display_kind = display_kind_efi_framebuffer;
    info->framebuffer_width = static_cast<u16>(mode.horizontal_resolution);
    info->framebuffer_height = static_cast<u16>(mode.vertical_resolution);
    info->framebuffer_base_low = low_half(base);
    info->framebuffer_base_high = high_half(base);
    info->framebuffer_pages = 1;
    info->framebuffer_line_bytes = static_cast<u16>(info->framebuffer_depth * mode.pixels_per_scan_line / 8);
    info->framebuffer_size = u32{info->framebuffer_height} * info->framebuffer_line_bytes;
    info->display_capabilities = display_described_by_stub | (high_half(base) != 0 ? display_base_above_4g : 0);
}

void copy_edid(handle device, u8* edid) {
    constexpr usize size = sizeof(boot_parameters::edid_block);
    const edid_protocol* source = find_protocol<edid_active_protocol>(device);
    if (!source)
        source = find_protocol<edid_discovered_protocol>(device);

    if (source && source->edid() && source->size_of_edid() >= size)
        memcpy(edid, source->edid(), size);
    else
        memset(edid, 0, size);
}

} // namespace

status setup_framebuffer_output(display_info* info, u8* edid) {
    handle_list devices;
    if (const status result = devices.locate(graphics_output_protocol::id); failed(result))
        return result;
    const auto [device, output] = choose_device(devices);
    if (!output)
        return EFI_NOT_FOUND;

    apply_graphics_request(*output);
    if (info)
        describe_framebuffer(output->mode(), info);
    if (edid)
        copy_edid(device, edid);
    return EFI_SUCCESS;
}

} // namespace korva::efi
