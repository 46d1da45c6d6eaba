#include "efi_stub/framebuffer_option.hpp"

#include "efi_stub/firmware/console_protocols.hpp"
#include "runtime/numbers.hpp"
#include "runtime/strings.hpp"

namespace korva::efi {

graphics_request_record graphics_request;

namespace {

bool ends_item(const char* text) {
    return *text == '\0' || *text == ',';
}

bool take_decimal(const char** text, u32* value) {
    const char* start = *text;
    *value = low_half(parse_u64_with_base(start, text, 10));
    return *text != start;
}

// Each of the three says whether the item is of its kind, whole, and only then stores it.

bool read_mode(const char* text) {
    if (!skip_prefix(&text, "mode="))
        return false;
    const u32 mode = low_half(parse_u64_with_base(text, &text, 0));
    if (!ends_item(text))
        return false;
    graphics_request.request_kind = graphics_request_mode;
    graphics_request.mode_or_width = mode;
    return true;
}

bool read_resolution(const char* text) {
    u32 width, height;
    if (!take_decimal(&text, &width) || !skip_prefix(&text, "x") || !take_decimal(&text, &height))
        return false;

    i32 format = any_pixel_format;
    u32 depth = any_depth;
    if (skip_prefix(&text, "-rgb"))
        format = static_cast<i32>(pixel_format::red_green_blue);
    else if (skip_prefix(&text, "-bgr"))
        format = static_cast<i32>(pixel_format::blue_green_red);
    else if (skip_prefix(&text, "-") && !take_decimal(&text, &depth))
        return false;

    if (!ends_item(text))
        return false;
    graphics_request = {graphics_request_resolution, width, height, format, static_cast<u8>(depth)};
    return true;
}

bool read_keyword(const char* text, const char* keyword, graphics_request_kind kind) {
    if (!text_starts_with(text, keyword) || !ends_item(text + strlen(keyword)))
        return false;
    graphics_request.request_kind = kind;
    return true;
}

bool read_item(const char* text) {
    return read_mode(text) || read_resolution(text) || read_keyword(text, "auto", graphics_request_auto) ||
           read_keyword(text, "list", graphics_request_list);
}

} // namespace

bool text_starts_with(const char* text, const char* prefix) {
    return skip_prefix(&text, prefix);
}

void parse_framebuffer_option(const char* text) {
    while (*text != '\0') {
        read_item(text);
        while (!ends_item(text))
            ++text;
        skip_prefix(&text, ",");
    }
}

} // namespace korva::efi
