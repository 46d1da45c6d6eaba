// The protocols of loaded images, device paths and files (UEFI 2.10, chapters 9, 10 and 13).
#pragma once

#include "efi_stub/firmware/call.hpp"

namespace korva::efi {

constexpr u8 device_path_media = 0x04;
constexpr u8 media_vendor = 0x03;
constexpr u8 media_file_path = 0x04;
constexpr u8 device_path_end = 0x7f;
constexpr u8 end_entire_path = 0xff;

// The header of one node; nodes have no alignment.
struct [[gnu::packed]] device_path {
    u8 type;
    u8 sub_type;
    u16 length; // with the header
};
static_assert(sizeof(device_path) == 4);

struct loaded_image_protocol : structure {
    static constexpr guid id = make_guid("5b1b31a1-9562-11d2-8e3f-00a0c969723b");

    template <class Word>
    struct layout {
        u32 revision;
        Word parent_handle, system_table, device_handle, file_path, reserved;
        u32 load_options_size;
        Word load_options;
    };
    static_assert(EFI_MEMBER(device_handle) == member{0x18, 0x0c});
    static_assert(EFI_MEMBER(load_options) == member{0x38, 0x1c});

    handle device_handle() const { return pointer_at<opaque_handle>(word(EFI_MEMBER(device_handle))); }
    u32 load_options_size() const { return fixed<u32>(EFI_MEMBER(load_options_size)); }
    const u8* load_options() const { return pointer_at(word(EFI_MEMBER(load_options))); }
};

struct device_path_from_text_protocol : structure {
    static constexpr guid id = make_guid("05c99a21-c70f-4ad2-8a5f-35df3343f51e");

    template <class Word>
    struct layout {
        Word convert_text_to_device_node, convert_text_to_device_path;
    };
    static_assert(EFI_MEMBER(convert_text_to_device_path) == member{0x08, 0x04});

    // Null on failure.
    const device_path* convert_text_to_device_path(const char16_t* text) const {
        return pointer_at<device_path>(call_for_word<EFI_MEMBER(convert_text_to_device_path)>(text));
    }
};

struct load_file2_protocol : structure {
    static constexpr guid id = make_guid("4006c0c1-fcb3-403e-996d-4a6c8724e06d");

    template <class Word>
    struct layout {
        Word load_file;
    };

    status load_file(const device_path* path, u64* size, void* buffer) const {
        constexpr bool boot_policy = false;
        return call<EFI_MEMBER(load_file)>(this, path, boot_policy, uintn_at{size}, buffer);
    }
};

constexpr u64 EFI_FILE_MODE_READ = 1;

// The file's name follows.
struct file_info {
    static constexpr guid id = make_guid("09576e92-6d3f-11d2-8e39-00a0c969723b");

    u64 size;
    u64 file_size;
    u64 physical_size;
    u8 create_time[16];
    u8 last_access_time[16];
    u8 modification_time[16];
    u64 attribute;
};
static_assert(sizeof(file_info) == 80);

struct file_protocol : structure {
    template <class Word>
    struct layout {
        u64 revision;
        Word open, close, delete_file, read, write, get_position, set_position, get_info;
    };
    static_assert(EFI_MEMBER(get_info) == member{0x40, 0x24});

    status open(const file_protocol** file, const char16_t* name, u64 mode, u64 attributes) const {
        return call<EFI_MEMBER(open)>(this, file, name, mode, attributes);
    }

    void close() const { call<EFI_MEMBER(close)>(this); }
    status read(u64* size, void* buffer) const { return call<EFI_MEMBER(read)>(this, uintn_at{size}, buffer); }

    status get_info(const guid& type, u64* size, void* buffer) const {
        return call<EFI_MEMBER(get_info)>(this, &type, uintn_at{size}, buffer);
    }
};

struct simple_file_system_protocol : structure {
    static constexpr guid id = make_guid("964e5b22-6459-11d2-8e39-00a0c969723b");

    template <class Word>
    struct layout {
        u64 revision;
        Word open_volume;
    };
    static_assert(EFI_MEMBER(open_volume) == member{0x08, 0x08});

    status open_volume(const file_protocol** root) const { return call<EFI_MEMBER(open_volume)>(this, root); }
};

} // namespace korva::efi
