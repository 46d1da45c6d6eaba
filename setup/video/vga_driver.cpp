// The standard text modes: the BIOS's 80x25, and what other fonts and timings make of it.
#include "setup/bios.hpp"
#include "setup/main.hpp"
#include "setup/video/drivers.hpp"
#include "setup/video/screen.hpp"
#include "setup/video/vga_registers.hpp"

namespace korva::setup {
namespace {

constexpr u16 mode_80x43 = first_vga_mode + 2;
constexpr u16 mode_80x28 = first_vga_mode + 3;
constexpr u16 mode_80x30 = first_vga_mode + 5;
constexpr u16 mode_80x34 = first_vga_mode + 6;
constexpr u16 mode_80x60 = first_vga_mode + 7;

constexpr video_mode_entry cga_modes[] = {{video_mode_80x25, 80, 25, 0}};
constexpr video_mode_entry ega_modes[] = {{video_mode_80x25, 80, 25, 0}, {video_mode_small_font, 80, 43, 0}};
constexpr video_mode_entry vga_modes[] = {
    {video_mode_80x25, 80, 25, 0}, {video_mode_small_font, 80, 50, 0},
    {mode_80x43, 80, 43, 0},       {mode_80x28, 80, 28, 0},
    {mode_80x30, 80, 30, 0},       {mode_80x34, 80, 34, 0},
    {mode_80x60, 80, 60, 0},
};

constexpr u8 colour_text_mode = 3;

constexpr u16 video_set_cursor_shape = 0x0100; // CH = its first scan line, CL = its last
constexpr u16 video_load_font_8x14 = 0x1111;
constexpr u16 video_load_font_8x8 = 0x1112;
constexpr u16 video_alternate_select = 0x1200; // AL = a setting for the function in BL
constexpr u16 video_display_combination = 0x1a00;

constexpr u8 select_ega_information = 0x10;
constexpr u8 select_print_screen = 0x20;
constexpr u8 select_scan_lines = 0x30;
constexpr u8 select_cursor_emulation = 0x34;

// The overflow bits of every vertical count in the 480-line timing.
constexpr u8 overflow_at_480_lines = 0x3e;

void set_cursor_lines(u8 first, u8 last) {
    constexpr u8 emulation_off = 1; // or the BIOS would scale the lines as if from an 8-line font
    call_bios(video_services, video_alternate_select | emulation_off, select_cursor_emulation);
    call_bios(video_services, video_set_cursor_shape, 0, static_cast<u16>(first << 8 | last));
}

void load_font_8() {
    call_bios(video_services, video_load_font_8x8);
    call_bios(video_services, video_alternate_select, select_print_screen); // the first one stops at 25 rows
    set_cursor_lines(6, 7);
}

void load_font_14() {
    call_bios(video_services, video_load_font_8x14);
    set_cursor_lines(11, 12);
}

void timing_350_lines() {
    constexpr u8 lines_350 = 1;
    call_bios(video_services, video_alternate_select | lines_350, select_scan_lines);
    request_bios_mode(colour_text_mode);
}

void timing_480_lines() {
    // The first also lifts the write protection.
    static constexpr struct {
        u8 index, value;
    } timing[] = {
        {crtc_vertical_retrace_end, 0x0c},   {crtc_vertical_total, 0x0b},       {crtc_overflow, overflow_at_480_lines},
        {crtc_vertical_retrace_start, 0xea}, {crtc_vertical_display_end, 0xdf}, {crtc_vertical_blanking_start, 0xe7},
        {crtc_vertical_blanking_end, 0x04},
    };
    const u16 crtc = crtc_index_port();
    for (const auto& [index, value] : timing)
        write_vga_register(crtc, index, value);

    // A monitor tells the number of lines by the polarity of the two sync signals.
    constexpr u8 clock_and_addresses = 0x0d;
    constexpr u8 both_syncs_negative_and_memory_on = 0xe2;
    const u8 kept = read_port(misc_output_read_port) & clock_and_addresses;
    write_port(misc_output_write_port, kept | both_syncs_negative_and_memory_on);
}

void set_vertical_end(u32 lines) {
    const u16 crtc = crtc_index_port();
    write_vga_register(crtc, crtc_overflow, overflow_at_480_lines);
    write_vga_register(crtc, crtc_vertical_display_end, static_cast<u8>(lines - 1));
}

int vga_set_mode(const video_mode_entry* entry) {
    request_bios_mode(current_bios_mode() == display_mode_monochrome ? display_mode_monochrome : colour_text_mode);
    screen_cleared = true;
    forced_columns = entry->columns;
    forced_rows = entry->rows;

    switch (entry->number) {
    case video_mode_small_font:
        load_font_8();
        break;
    case mode_80x43:
        timing_350_lines();
        load_font_8();
        break;
    case mode_80x28:
        load_font_14();
        break;
    case mode_80x30:
        timing_480_lines();
        set_vertical_end(30 * 16);
        break;
    case mode_80x34:
        timing_480_lines();
        load_font_14();
        set_vertical_end(34 * 14);
        break;
    case mode_80x60:
        timing_480_lines();
        load_font_8();
        set_vertical_end(60 * 8);
        break;
    default: // 80x25 is the BIOS mode as it comes
        break;
    }
    return 0;
}

template <int Count>
int offer_modes(video_adapter adapter, const char* name, const video_mode_entry (&modes)[Count]) {
    adapter_kind = adapter;
    vga_mode_driver.name = name;
    vga_mode_driver.modes = modes;
    return Count;
}

// Each generation's BIOS leaves the next one's question unanswered.
int vga_probe() {
    const u16 information = call_bios(video_services, video_alternate_select, select_ega_information).bx;
    setup_record.display_info.ega_adapter_info = information;
    if (static_cast<u8>(information) == select_ega_information)
        return offer_modes(video_adapter::cga, "CGA/MDA/HGC", cga_modes);
    if (call_bios(video_services, video_display_combination).al != video_display_combination >> 8)
        return offer_modes(video_adapter::ega, "EGA", ega_modes);
    setup_record.display_info.display_kind = display_kind_vga_text;
    return offer_modes(video_adapter::vga, "VGA", vga_modes);
}

} // namespace

video_mode_driver vga_mode_driver = {nullptr, vga_set_mode, vga_probe, nullptr, 0, false, 0, 0};

} // namespace korva::setup
