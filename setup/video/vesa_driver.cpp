// The modes of the VESA BIOS Extension that a kernel can use without the BIOS: text, and linear framebuffers.
#include "setup/bios.hpp"
#include "setup/main.hpp"
#include "setup/memory.hpp"
#include "setup/video/drivers.hpp"
#include "setup/video/screen.hpp"
#include "setup/video/vbe_records.hpp"

namespace korva::setup {
namespace {

constexpr u16 vbe_get_controller_info = 0x4f00;
constexpr u16 vbe_get_mode_info = 0x4f01;
constexpr u16 vbe_set_mode = 0x4f02;
constexpr u16 vbe_set_dac_width = 0x4f08;
constexpr u16 vbe_get_pm_interface = 0x4f0a;
// AL = 0x4f says that the function exists, AH = 0 that it succeeded.
constexpr u16 vbe_success = 0x004f;

// Mode numbers 0 to 0x1ff become 0x200 to 0x3ff in the lists.
constexpr u16 vbe_mode_count = 0x200;
constexpr u16 vbe_use_linear_framebuffer = bit(14);
constexpr u16 vbe_list_end = 0xffff;
// Before this version the mode information need not hold the resolution.
constexpr u16 oldest_usable_version = 0x0102;

// Filled by the probe and read again when a mode is set, for the memory size and the DAC
// capability.
vbe_info_block vbe_controller_info;
// Describes the mode last asked about. The tests and descriptions below all read it, so
// `read_mode_info` must come before them.
vbe_mode_info_block vbe_mode_info;

bool read_vbe_record(u16 function, u16 mode, void* record) {
    bios_register_block block;
    reset_bios_registers(&block);
    block.ax = function;
    block.cx = mode;
    // The BIOS writes the record to ES:DI. Only DI is set here, so ES must already hold this
    // segment after the reset.
    block.di = hw::segment_offset(record);
    call_bios(video_services, &block);
    return block.ax == vbe_success;
}

bool read_mode_info(u16 mode) {
    // Fields that a BIOS leaves unwritten then read as 0, not as the previous mode's values.
    vbe_mode_info = {};
    return read_vbe_record(vbe_get_mode_info, mode, &vbe_mode_info);
}

bool is_text_mode() {
    constexpr u16 wanted = vbe_mode_supported | vbe_mode_bios_output;
    // The graphics bit is in the mask but not in `wanted`, so it must be clear: attributes 0x0f
    // masked with 0x15 give 5 and pass, 0x1f gives 0x15 and fails.
    return (vbe_mode_info.mode_attributes & (wanted | vbe_mode_graphics)) == wanted;
}

bool is_framebuffer_mode() {
    constexpr u16 wanted = vbe_mode_supported | vbe_mode_colour | vbe_mode_graphics | vbe_mode_linear_framebuffer;
    // All four bits are needed, 0x99 together: 0x9b passes, 0x1b lacks the linear framebuffer.
    return (vbe_mode_info.mode_attributes & wanted) == wanted;
}

// Asked only for the listing; `vesa_set_mode` does not require it of a mode named by number.
bool has_plain_pixels() {
    const u8 model = vbe_mode_info.memory_model;
    return (model == vbe_packed_pixel || model == vbe_direct_colour) && vbe_mode_info.number_of_planes == 1;
}

bool list_if_usable(u16 mode) {
    // A higher number would fall outside the range that this driver claims.
    if (mode >= vbe_mode_count || !read_mode_info(mode))
        return false;
    if (!is_text_mode() && !(is_framebuffer_mode() && has_plain_pixels()))
        return false;
    const u16 depth = is_text_mode() ? 0 : vbe_mode_info.bits_per_pixel;
    // VBE mode 0x118, for example, is listed as 0x318.
    add_mode({static_cast<u16>(first_vesa_mode + mode), vbe_mode_info.x_resolution, vbe_mode_info.y_resolution, depth});
    return true;
}

int vesa_probe() {
    vesa_mode_driver.modes = start_mode_list();
    const vbe_info_block& controller = vbe_controller_info;
    if (!read_vbe_record(vbe_get_controller_info, 0, &vbe_controller_info) ||
        controller.vbe_signature != signature32("VESA") || controller.vbe_version < oldest_usable_version)
        return 0;

    // A list without an end stops where its segment does.
    const far_pointer list = controller.video_mode_ptr;
    int count = 0;
    // The offset is 32 bits wide so that it can pass 0xffff and end the loop; 16 bits would wrap
    // to the start of the segment.
    for (u32 offset = list.offset; offset + sizeof(u16) <= segment_size; offset += sizeof(u16)) {
        const auto mode = read_far<u16>(list.segment, static_cast<u16>(offset));
        if (mode == vbe_list_end || !room_for_another_mode())
            break;
        // Adds 1 only when an entry was appended, so the count agrees with the list.
        count += list_if_usable(mode);
    }
    return count;
}

void describe_framebuffer(display_info& display) {
    const vbe_mode_info_block& mode = vbe_mode_info;
    display.display_kind = display_kind_vesa_framebuffer;
    display.vbe_mode_attributes = mode.mode_attributes;
    display.framebuffer_line_bytes = mode.bytes_per_scan_line;
    display.framebuffer_width = mode.x_resolution;
    display.framebuffer_height = mode.y_resolution;
    display.framebuffer_depth = mode.bits_per_pixel;
    display.framebuffer_pages = mode.number_of_image_pages;
    display.framebuffer_base_low = mode.phys_base_ptr;
    // Stays in units of 64 KiB, as the BIOS reports it.
    display.framebuffer_size = vbe_controller_info.total_memory;
    display.red_mask_bits = mode.red.mask_size;
    display.red_mask_shift = mode.red.field_position;
    display.green_mask_bits = mode.green.mask_size;
    display.green_mask_shift = mode.green.field_position;
    display.blue_mask_bits = mode.blue.mask_size;
    display.blue_mask_shift = mode.blue.field_position;
    display.reserved_mask_bits = mode.rsvd.mask_size;
    display.reserved_mask_shift = mode.rsvd.field_position;
}

// Returns the bits that each colour of the palette then has.
u8 widen_dac() {
    constexpr u8 standard_width = 6;
    constexpr u8 wanted_width = 8;
    if (!(vbe_controller_info.capabilities & vbe_dac_switchable))
        return standard_width;
    // BH carries the wanted width in and the width really set out, which may be smaller than 8.
    const bios_register_block reply = call_bios(video_services, vbe_set_dac_width, wanted_width << 8);
    return reply.ax == vbe_success ? reply.bh : standard_width;
}

// With a palette, a pixel is an index and has no colour fields of its own, so the mask sizes give
// the width of the palette's entries instead.
void describe_palette(display_info& display, u8 width) {
    display.red_mask_bits = display.green_mask_bits = display.blue_mask_bits = display.reserved_mask_bits = width;
    display.red_mask_shift = display.green_mask_shift = display.blue_mask_shift = display.reserved_mask_shift = 0;
}

void describe_pm_interface(display_info& display) {
    const bios_register_block reply = call_bios(video_services, vbe_get_pm_interface);
    // On failure the record's fields stay as they were.
    if (reply.ax != vbe_success)
        return;
    display.pm_interface_segment = reply.es;
    display.pm_interface_offset = reply.di;
}

int vesa_set_mode(const video_mode_entry* entry) {
    const u16 mode = entry->number - first_vesa_mode;
    // The probe left the record of the last mode that it read, so this one is read anew. Both
    // failure returns come before the flags and the setup record are changed.
    if (!read_mode_info(mode) || (!is_text_mode() && !is_framebuffer_mode()))
        return -1;
    const bool graphics = !is_text_mode();
    if (call_bios(video_services, vbe_set_mode, graphics ? mode | vbe_use_linear_framebuffer : mode).ax != vbe_success)
        return -1;

    graphics_mode_set = graphics;
    if (graphics) {
        display_info& display = setup_record.display_info;
        describe_framebuffer(display);
        // Must follow the mode set, which puts the DAC back to 6 bits, and `describe_framebuffer`,
        // whose masks are replaced here.
        if (display.framebuffer_depth <= 8)
            describe_palette(display, widen_dac());
        describe_pm_interface(display);
    } else {
        // These are 0 for a mode that was named but not listed, and the BIOS's own sizes then
        // apply.
        forced_columns = entry->columns;
        forced_rows = entry->rows;
        screen_cleared = true;
    }
    return 0;
}

} // namespace

video_mode_driver vesa_mode_driver = {"VESA", vesa_set_mode, vesa_probe,      nullptr,
                                      0,      false,         first_vesa_mode, vbe_mode_count};

} // namespace korva::setup
