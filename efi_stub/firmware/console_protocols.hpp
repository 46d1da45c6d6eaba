// The protocols of the keyboard and the screen (UEFI 2.10, chapter 12).
#pragma once

#include "efi_stub/firmware/call.hpp"

namespace korva::efi {

// It has no interface: it only marks the devices that the console writes to.
constexpr guid EFI_CONSOLE_OUT_DEVICE_GUID = make_guid("d3b36f2c-d551-11d4-9a46-0090273fc14d");

struct input_key {
    u16 scan_code;
    char16_t unicode_char;
};
static_assert(sizeof(input_key) == 4);

struct simple_text_input_protocol : structure {
    template <class Word>
    struct layout {
        Word reset, read_key_stroke, wait_for_key;
    };
    static_assert(EFI_MEMBER(wait_for_key) == member{0x10, 0x08});

    status read_key_stroke(input_key* key) const { return call<EFI_MEMBER(read_key_stroke)>(this, key); }
    event wait_for_key() const { return pointer_at<opaque_event>(word(EFI_MEMBER(wait_for_key))); }
};

struct simple_text_output_protocol : structure {
    template <class Word>
    struct layout {
        Word reset, output_string;
    };
    static_assert(EFI_MEMBER(output_string) == member{0x08, 0x04});

    void output_string(const char16_t* text) const { call<EFI_MEMBER(output_string)>(this, text); }
};

enum class pixel_format : u32 { red_green_blue = 0, blue_green_red = 1, bit_mask = 2, blt_only = 3 };

struct pixel_bitmask {
    u32 red_mask;
    u32 green_mask;
    u32 blue_mask;
    u32 reserved_mask;
};

struct mode_information {
    u32 version;
    u32 horizontal_resolution;
    u32 vertical_resolution;
    pixel_format format;
    pixel_bitmask pixel_information;
    u32 pixels_per_scan_line;

    bool has_framebuffer() const { return format < pixel_format::blt_only; }
};
static_assert(sizeof(mode_information) == 36);

struct graphics_output_mode : structure {
    template <class Word>
    struct layout {
        u32 max_mode, mode;
        Word info, size_of_info;
        u64 frame_buffer_base;
        Word frame_buffer_size;
    };
    static_assert(EFI_MEMBER(frame_buffer_base) == member{0x18, 0x10});

    u32 max_mode() const { return fixed<u32>(EFI_MEMBER(max_mode)); }
    u32 number() const { return fixed<u32>(EFI_MEMBER(mode)); }
    const mode_information& info() const { return *pointer_at<mode_information>(word(EFI_MEMBER(info))); }
    u64 frame_buffer_base() const { return fixed<u64>(EFI_MEMBER(frame_buffer_base)); }
};

struct graphics_output_protocol : structure {
    static constexpr guid id = make_guid("9042a9de-23dc-4a38-96fb-7aded080516a");

    template <class Word>
    struct layout {
        Word query_mode, set_mode, blt, mode;
    };
    static_assert(EFI_MEMBER(mode) == member{0x18, 0x0c});

    // `*info` is pool memory for the caller to free.
    status query_mode(u32 number, u64* size, mode_information** info) const {
        return call<EFI_MEMBER(query_mode)>(this, number, uintn_at{size}, info);
    }

    status set_mode(u32 number) const { return call<EFI_MEMBER(set_mode)>(this, number); }
    const graphics_output_mode& mode() const { return *pointer_at<graphics_output_mode>(word(EFI_MEMBER(mode))); }
};

struct edid_protocol : structure {
    template <class Word>
    struct layout {
        u32 size_of_edid;
        Word edid;
    };
    static_assert(EFI_MEMBER(edid) == member{0x08, 0x04});

    u32 size_of_edid() const { return fixed<u32>(EFI_MEMBER(size_of_edid)); }
    const u8* edid() const { return pointer_at(word(EFI_MEMBER(edid))); }
};

struct edid_active_protocol : edid_protocol {
    static constexpr guid id = make_guid("bd8c1056-9f36-44ec-92a8-a6337f817986");
};

struct edid_discovered_protocol : edid_protocol {
    static constexpr guid id = make_guid("1c0c34f6-d380-41fa-a049-8ad06c1a66aa");
};

} // namespace korva::efi
