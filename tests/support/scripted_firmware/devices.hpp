// What can be plugged into the scripted firmware. Each `add` takes a description and returns the firmware's copy of it,
// which the device reads and updates for as long as the firmware lives.
#pragma once

#include "tests/support/scripted_firmware/firmware.hpp"

// What `add` returns lives in the firmware, however short-lived the description it was given: a reference to it does
// not dangle, which GCC's heuristic check is told where it knows the attribute.
#if __has_cpp_attribute(gnu::no_dangling)
#define KEPT_BY_THE_FIRMWARE [[gnu::no_dangling]]
#else
#define KEPT_BY_THE_FIRMWARE
#endif

namespace korva::test::uefi {

// A file system on the device path "Ctrl(number)". The first one is the image's own device.
struct volume {
    u8 number = 0;
    std::map<std::u16string, bytes> files{};
    // What a file of any other name holds; without it, there is no such file.
    std::optional<bytes> any_other_file{};
    // Sizes that GetInfo reports in place of the true ones.
    std::map<std::u16string, u64> claimed_sizes{};
    u64 longest_read = UINT64_MAX;
    // Each name that was asked for.
    std::vector<std::u16string> opened{};
};
KEPT_BY_THE_FIRMWARE volume& add(firmware& to, volume description);

// Understands "Ctrl(digit)", "Ctrl(digit)/name" and, as a file path without a device, anything else.
struct text_path_converter {
    // The data of every file-path node, in place of the name and its terminator.
    std::optional<std::u16string> node_units{};
};
KEPT_BY_THE_FIRMWARE text_path_converter& add(firmware& to, text_path_converter description);

// A loader's LoadFile2 service for the initial RAM disk. It reports the size anew at each call.
struct initrd_provider {
    bytes contents;
};
KEPT_BY_THE_FIRMWARE initrd_provider& add(firmware& to, initrd_provider description);

enum pixel_format : u32 { pixels_rgb, pixels_bgr, pixels_by_mask, pixels_blt_only };

struct video_mode {
    u32 width;
    u32 height;
    u32 format = pixels_bgr;
    // Red, green, blue, reserved.
    std::array<u32, 4> masks{};
};
constexpr u32 scan_line_padding = 16;

// Each mode has its own framebuffer, a page after that of the mode before.
struct display {
    std::vector<video_mode> modes;
    u32 current_mode = 0;
    u64 first_framebuffer = 0xc0000000;
    bool is_console = false;
    std::optional<bytes> active_edid{};
    std::optional<bytes> discovered_edid{};
};
KEPT_BY_THE_FIRMWARE display& add(firmware& to, display description);

struct pci_function {
    // Segment, bus, device, function.
    std::array<u32, 4> location{};
    u16 vendor = 0x1234;
    u16 device = 0x5678;
    u16 class_word = 0x0200;
    u16 command = 0x0007;
    bytes rom{};
    // RomSize, in place of the true one.
    std::optional<u64> claimed_rom_size{};
    u64 handle = 0;
};
KEPT_BY_THE_FIRMWARE pci_function& add(firmware& to, pci_function description);

// Every byte that it gives is the one of the algorithm asked for.
struct random_source {
    static constexpr u8 raw_byte = 'r';
    static constexpr u8 default_byte = 'd';

    bool has_raw_algorithm = true;
    // Answers requests for 8 bytes in their place.
    std::function<u64()> next_word{};
};
KEPT_BY_THE_FIRMWARE random_source& add(firmware& to, random_source description);

struct event_log {
    bytes contents;
    std::optional<usize> last_entry_offset;
};

struct measurement {
    bytes data;
    bytes event;

    bool operator==(const measurement&) const = default;
};

// EFI_TCG2_PROTOCOL, or EFI_CC_MEASUREMENT_PROTOCOL.
struct measurement_device {
    static constexpr u32 register_for_pcr_9 = 3;

    bool confidential = false;
    // By format. One without contents is reported at address 0, one that is not listed is refused.
    std::map<u32, event_log> logs{};
    std::vector<measurement> measured{};
};
KEPT_BY_THE_FIRMWARE measurement_device& add(firmware& to, measurement_device description);

// EFI_MEMORY_ATTRIBUTE_PROTOCOL. What was changed shows in the record of calls.
struct memory_attributes {
    u64 reported = 0;
};
KEPT_BY_THE_FIRMWARE memory_attributes& add(firmware& to, memory_attributes description);

struct memory_space {
    u64 start;
    u64 length;
    u64 attributes;
    u32 type = 2; // system memory
};

struct dxe_services {
    std::vector<memory_space> spaces;
    u64 signature = value_at<u64>(address_of("DXE_SERV"));
};
KEPT_BY_THE_FIRMWARE dxe_services& add(firmware& to, dxe_services description);

// A BIOS Information structure, then a System Information structure, offered by the protocol or as a 2.x table.
struct smbios {
    std::vector<std::string> system_strings;
    u8 product_name_number = 2;
    bool has_protocol = true;
    // Any other leaves the table without System Information.
    u8 second_type = 1;
};
KEPT_BY_THE_FIRMWARE smbios& add(firmware& to, smbios description);

struct apple_properties {
    bytes contents;
    u32 version = 0x10000;
};
KEPT_BY_THE_FIRMWARE apple_properties& add(firmware& to, apple_properties description);

struct apple_set_os {
    u64 version = 2;
    // "vendor " or "version ", and the text.
    std::vector<std::string> told{};
};
KEPT_BY_THE_FIRMWARE apple_set_os& add(firmware& to, apple_set_os description);

// Its one member is recorded as "AllowUnacceptedMemory".
void add_memory_acceptance(firmware& to);

} // namespace korva::test::uefi
