// The graphics mode that the user asks for with video=efifb:. Usable at any time.
#pragma once

#include "runtime/types.hpp"

namespace korva::efi {

enum graphics_request_kind : u32 {
    graphics_request_none = 0,
    graphics_request_mode = 1,       // mode=NUMBER
    graphics_request_resolution = 2, // WIDTHxHEIGHT, optionally with -rgb, -bgr or -DEPTH
    graphics_request_auto = 3,       // the most pixels
    graphics_request_list = 4,       // show the modes and change nothing
};

constexpr i32 any_pixel_format = -1;
constexpr u8 any_depth = 0;

struct graphics_request_record {
    graphics_request_kind request_kind;
    u32 mode_or_width;
    u32 requested_height;
    i32 requested_pixel_format;
    u8 requested_depth;
};

extern graphics_request_record graphics_request;

// Reads a comma-separated list of requests. The last valid one holds.
void parse_framebuffer_option(const char* text);

bool text_starts_with(const char* text, const char* prefix);

} // namespace korva::efi
