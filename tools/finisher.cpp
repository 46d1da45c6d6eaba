#include "tools/finisher.hpp"

#include "runtime/payload_format.hpp"
#include "setup/image_headers.hpp"

#include <algorithm>
#include <bit>
#include <zstd.h>

namespace korva::tools {
namespace {

constexpr u32 file_alignment = 0x200;
constexpr u32 headers_size = page_size;

// The linked protected-mode image: its file bytes, and its symbols as offsets into them.
struct protected_mode_image {
    explicit protected_mode_image(const elf_file& linked) : file(linked) {
        content.resize(align_up(offset_of("data_end"), file_alignment));
        for (const elf::program_header& segment : file.segments)
            std::ranges::copy(file.range(segment.p_offset, segment.p_filesz), &content.at(segment.p_vaddr));
        payload = load_unaligned<payload_description>(&content.at(offset_of("payload")));
    }

    u32 offset_of(std::string_view symbol) const { return low_half(file.symbol_value(symbol)); }
    // In the image file, and so also in memory once firmware has loaded that.
    u32 file_offset_of(std::string_view symbol) const { return setup_part_size + offset_of(symbol); }

    const elf_file& file;
    bytes content;
    payload_description payload;
};

// The image copies itself to the top of the working area and then unpacks the kernel from the bottom up, over the
// start of its own copy. So the area is the image's size in memory plus the least distance from the bottom to the copy
// that meets three needs.
u32 working_area_size(const protected_mode_image& image) {
    const i64 frame_start = image.offset_of("compressed_payload");
    const i64 frame_length = image.payload.sizes.compressed_payload_length - sizeof(u32);
    const usize margin = ZSTD_decompressionMargin(&image.content.at(frame_start), frame_length);
    if (ZSTD_isError(margin))
        throw refusal("the payload is no zstd frame; pack the kernel again");

    // The decoder's writes never catch up with its reads when the frame ends this margin after the output does. The
    // library works the margin out from the frame's blocks, so it holds for incompressible data too.
    const i64 for_unpacking =
        image.payload.sizes.payload_image_length + static_cast<i64>(margin) - (frame_start + frame_length);
    // The kernel starts on the copy's stack, descriptor table and page tables, and may clear its own memory first.
    const i64 for_the_kernel =
        static_cast<i64>(image.payload.layout.payload_area_minimum) - image.offset_of("code_start");
    // The image as loaded may lie at the very bottom, and uses its zero-initialised data while it already runs on the
    // copy's stack and page tables.
    const i64 for_the_entry = image.offset_of("head_table_pool") - image.offset_of("zero_data_start");

    const u64 distance = align_up(std::max({for_unpacking, for_the_kernel, for_the_entry}), page_size);
    return low_half(distance + image.offset_of("image_end"));
}

boot_protocol_header make_protocol_header(const protected_mode_image& image, u16 version_string_offset) {
    constexpr u8 short_jump = 0xeb;
    boot_protocol_header header{};
    header.setup_sector_count = setup_part_size / sector_size - 1;
    header.header_word_1f2 = 1;
    header.protected_mode_paragraphs = low_half(image.content.size() / 16);
    header.video_mode_request = video_mode_normal;
    header.boot_sector_signature = boot_signature;
    header.setup_entry_jump[0] = short_jump;
    header.setup_entry_jump[1] = sizeof(image_headers) - HEADER_OFFSET(header_magic);
    header.header_magic = signature32("HdrS");
    header.protocol_version = 0x020f;
    header.header_word_20c = 0x1000;
    header.version_string_offset = version_string_offset;
    header.load_options = loaded_high_bit;
    header.setup_copy_size = 0x8000;
    header.protected_mode_entry_address = mib;
    header.setup_heap_end_offset = 0x5c20;
    header.initrd_address_limit = default_initrd_address_limit;
    header.load_alignment = large_page_size;
    header.header_byte_234 = 1;
    header.header_byte_235 = std::countr_zero(large_page_size);
    header.extended_load_options = 0x7f;
    header.command_line_limit = max_command_line_length;
    header.payload_start_offset = image.offset_of("compressed_payload");
    header.payload_byte_count = image.payload.sizes.compressed_payload_length;
    header.preferred_load_address = link_base;
    header.working_area_size = working_area_size(image);
    header.handover_entry_offset = image.offset_of("handover_start_32");
    header.image_info_offset = image.offset_of("image_info");
    return header;
}

coff_header make_coff_header() {
    constexpr u16 machine_x86_64 = 0x8664;
    constexpr u16 executable_without_line_numbers_or_debug_data = 0x0206;
    coff_header header{};
    header.signature = signature32("PE\0\0");
    header.machine = machine_x86_64;
    header.number_of_sections = std::extent_v<decltype(image_headers::sections)>;
    header.number_of_symbols = 1;
    header.size_of_optional_header = sizeof(optional_header);
    header.characteristics = executable_without_line_numbers_or_debug_data;
    return header;
}

optional_header make_optional_header(const protected_mode_image& image) {
    constexpr u16 pe32_plus = 0x20b;
    constexpr u16 efi_application = 10;
    constexpr u16 nx_compatible = 0x100;
    optional_header header{};
    header.magic = pe32_plus;
    header.major_linker_version = 2;
    header.minor_linker_version = 0x14;
    header.size_of_code = image.offset_of("data_start");
    header.size_of_initialized_data = image.offset_of("image_end") - image.offset_of("data_start");
    header.address_of_entry_point = image.file_offset_of("pe_entry_point");
    header.base_of_code = setup_part_size;
    header.section_alignment = page_size;
    header.file_alignment = file_alignment;
    header.image_version[0] = 3;
    header.size_of_image = image.file_offset_of("image_end");
    header.size_of_headers = headers_size;
    header.subsystem = efi_application;
    header.dll_characteristics = nx_compatible;
    header.number_of_rva_and_sizes = std::size(header.directories);
    return header;
}

// A section lies in memory where it lies in the file.
section_header make_section(std::string_view name, u32 start, u32 end, u32 characteristics) {
    section_header section{{}, end - start, start, end - start, start, {}, characteristics};
    name.copy(section.name, sizeof section.name);
    return section;
}

image_headers make_headers(const protected_mode_image& image, u16 version_string_offset) {
    constexpr u32 discardable_data = 0x42000040;
    constexpr u32 executable_code = 0x60000020;
    constexpr u32 writable_data = 0xc0000040;
    const u32 sbat = image.file_offset_of("sbat_start");
    const u32 data = image.file_offset_of("data_start");

    image_headers headers{
        .dos = {{'M', 'Z'}, {}, 0x818223cd, sizeof(dos_header)},
        .coff = make_coff_header(),
        .optional = make_optional_header(image),
        .sections = {make_section(".setup", headers_size, compat_list_offset, discardable_data),
                     make_section(".compat", compat_list_offset, setup_part_size, discardable_data),
                     make_section(".text", setup_part_size, sbat, executable_code),
                     make_section(".sbat", sbat, data, discardable_data),
                     make_section(".data", data, image.file_offset_of("image_end"), writable_data)},
        .fill = {},
        .protocol = make_protocol_header(image, version_string_offset),
    };
    headers.sections[4].size_of_raw_data = low_half(image.content.size()) - image.offset_of("data_start");
    std::ranges::fill(headers.fill, 0xff);
    return headers;
}

compat_entry make_compat_entry(const protected_mode_image& image) {
    constexpr u8 entry_for_another_machine = 1;
    constexpr u16 machine_ia32 = 0x014c;
    return {entry_for_another_machine, sizeof(compat_entry), machine_ia32, image.file_offset_of("compat_ia32_start")};
}

} // namespace

bytes finish_image(bytes setup_part, const elf_file& linked) {
    if (setup_part.size() > setup_part_size)
        throw refusal("the setup program does not fit its part of the file; make it smaller");
    bytes file = std::move(setup_part);
    file.resize(setup_part_size);

    const protected_mode_image image(linked);
    const auto version_string_offset = load_unaligned<u16>(&file[HEADER_OFFSET(version_string_offset)]);
    store_unaligned(file.data(), make_headers(image, version_string_offset));
    store_unaligned(&file[compat_list_offset], make_compat_entry(image));
    file.insert(file.end(), image.content.begin(), image.content.end());
    return file;
}

} // namespace korva::tools
