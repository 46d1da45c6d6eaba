// The text modes that a card's own BIOS adds. Nothing lists them, so the probe tries every number.
#include "setup/main.hpp"
#include "setup/video/drivers.hpp"
#include "setup/video/screen.hpp"
#include "setup/video/vga_registers.hpp"

namespace korva::setup {
namespace {

constexpr u8 first_vendor_mode = 0x14;
constexpr u8 bios_mode_count = 0x80;

// After a failure the screen is back in the mode that the record names.
int bios_set_mode(u8 mode) {
    request_bios_mode(mode);
    const u8 result = current_bios_mode();
    screen_cleared = true;
    if (result == mode)
        return 0;
    if (result != setup_record.display_info.display_mode)
        request_bios_mode(setup_record.display_info.display_mode);
    return -1;
}

int bios_driver_set(const video_mode_entry* entry) {
    return bios_set_mode(static_cast<u8>(entry->number));
}

// A text mode just set has its cursor at the start of the screen.
bool looks_like_text_mode() {
    constexpr u8 graphics_mode = bit(0);
    return !(read_vga_register(attribute_index_port, attribute_mode_control) & graphics_mode) &&
           !(read_vga_register(graphics_index_port, graphics_miscellaneous) & graphics_mode) &&
           read_vga_register(crtc_index_port(), crtc_cursor_location_low) == 0;
}

int bios_probe() {
    if (adapter_kind == video_adapter::cga)
        return 0;
    bios_mode_driver.modes = start_mode_list();
    int count = 0;
    for (u8 mode = first_vendor_mode; mode < bios_mode_count && room_for_another_mode(); ++mode) {
        const u16 number = first_bios_mode + mode;
        if (mode_listed(number) || bios_set_mode(mode) != 0 || !looks_like_text_mode())
            continue;
        add_mode({number, bios_columns(), bios_rows(), 0});
        ++count;
    }
    bios_set_mode(setup_record.display_info.display_mode);
    return count;
}

} // namespace

video_mode_driver bios_mode_driver = {"BIOS", bios_driver_set, bios_probe,     nullptr, 0,
                                      true,   first_bios_mode, bios_mode_count};

} // namespace korva::setup
