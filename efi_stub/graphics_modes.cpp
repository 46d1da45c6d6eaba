#include "efi_stub/graphics_modes.hpp"

#include "efi_stub/firmware/guards.hpp"
#include "efi_stub/framebuffer_option.hpp"
#include "efi_stub/key_wait.hpp"
#include "efi_stub/log.hpp"

#include <algorithm>
#include <bit>
#include <iterator>

namespace korva::efi {
namespace {

struct best_mode_record {
    u32 mode;
    u32 pixels;
    u8 depth;
};

u8 depth_of(const mode_information& info) {
    return pixel_format_depth(info.format, info.pixel_information);
}

// Empty when the device does not answer.
pool_buffer<mode_information> query_mode(const graphics_output_protocol& device, u32 number) {
    u64 size = 0;
    mode_information* answer = nullptr;
    const status result = device.query_mode(number, &size, &answer);
    pool_buffer<mode_information> info(answer);
    if (failed(result))
        info.reset();
    return info;
}

bool match_requested_resolution(const mode_information& info, u32 /*number*/, u64 /*context*/) {
    const graphics_request_record& request = graphics_request;
    return info.has_framebuffer() && info.horizontal_resolution == request.mode_or_width &&
           info.vertical_resolution == request.requested_height &&
           (request.requested_pixel_format == any_pixel_format ||
            request.requested_pixel_format == static_cast<i32>(info.format)) &&
           (request.requested_depth == any_depth || request.requested_depth == depth_of(info));
}

// The context is the address of a `best_mode_record`.
bool track_largest_mode(const mode_information& info, u32 number, u64 context) {
    best_mode_record& best = *pointer_at<best_mode_record>(context);
    const best_mode_record offer{number, info.horizontal_resolution * info.vertical_resolution, depth_of(info)};
    if (info.has_framebuffer() &&
        (offer.pixels > best.pixels || (offer.pixels == best.pixels && offer.depth > best.depth)))
        best = offer;
    return false;
}

bool print_mode_line(const mode_information& info, u32 number, u64 current) {
    // By pixel format. A bit mask is named by its depth, and a depth of 0 prints as nothing.
    static constexpr char names[][4] = {"rgb", "bgr", "", "blt", "xxx"};
    const char* name = names[std::min<usize>(static_cast<u32>(info.format), std::size(names) - 1)];
    stub_log("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", number, number == current ? '*' : ' ',
             info.has_framebuffer() ? ' ' : '-', info.horizontal_resolution, info.vertical_resolution, name,
             info.format == pixel_format::bit_mask ? depth_of(info) : 0);
    return false;
}

bool can_be_set(const graphics_output_protocol& device, u32 number) {
    if (number >= device.mode().max_mode()) {
        stub_log(AS_ERROR "ERROR: Requested mode is invalid\n");
        return false;
    }
    const pool_buffer<mode_information> info = query_mode(device, number);
    if (!info.get()) {
        stub_log(AS_ERROR "ERROR: Couldn't get mode information\n");
        return false;
    }
    if (!info->has_framebuffer()) {
        stub_log(AS_ERROR "ERROR: Invalid PixelFormat\n");
        return false;
    }
    return true;
}

u32 largest_mode(const graphics_output_protocol& device) {
    best_mode_record best{};
    scan_video_modes(device, track_largest_mode, address_of(&best));
    return best.mode;
}

void list_modes(const graphics_output_protocol& device) {
    constexpr u64 microseconds_to_read = 10'000'000;
    stub_log("Available graphics modes are 0-%u\n", device.mode().max_mode() - 1);
    console_write_utf8("  * = current mode\n  - = unusable mode\n");
    scan_video_modes(device, print_mode_line, device.mode().number());

    console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
    input_key key;
    if (const status result = wait_key_or_timeout(microseconds_to_read, &key);
        failed(result) && result != EFI_TIMEOUT) {
        stub_log(AS_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
        boot_services().stall(microseconds_to_read);
    }
}

u32 choose_mode(const graphics_output_protocol& device) {
    const u32 current = device.mode().number();
    switch (graphics_request.request_kind) {
    case graphics_request_mode: {
        const u32 wanted = graphics_request.mode_or_width;
        return wanted != current && can_be_set(device, wanted) ? wanted : current;
    }
    case graphics_request_resolution:
        if (match_requested_resolution(device.mode().info(), current, 0))
            return current;
        return scan_video_modes(device, match_requested_resolution, current);
    case graphics_request_auto:
        return largest_mode(device);
    case graphics_request_list:
        list_modes(device);
        return current;
    default:
        return current;
    }
}

} // namespace

void mask_to_size_and_shift(u32 mask, u8* shift, u8* size) {
    *shift = mask != 0 ? static_cast<u8>(std::countr_zero(mask)) : 0;
    *size = static_cast<u8>(std::bit_width(mask) - *shift);
}

u8 pixel_format_depth(pixel_format format, const pixel_bitmask& masks) {
    if (format != pixel_format::bit_mask)
        return 32;
    u8 shift, size;
    mask_to_size_and_shift(masks.red_mask | masks.green_mask | masks.blue_mask | masks.reserved_mask, &shift, &size);
    return size;
}

u32 scan_video_modes(const graphics_output_protocol& device, mode_match match, u64 context) {
    for (u32 number = 0; number < device.mode().max_mode(); ++number) {
        const pool_buffer<mode_information> info = query_mode(device, number);
        if (info.get() && match(*info.get(), number, context))
            return number;
    }
    return low_half(context);
}

void apply_graphics_request(const graphics_output_protocol& device) {
    const u32 chosen = choose_mode(device);
    if (chosen != device.mode().number() && failed(device.set_mode(chosen)))
        stub_log(AS_ERROR "ERROR: Failed to set requested mode\n");
}

} // namespace korva::efi
