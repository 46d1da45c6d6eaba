#include "tests/support/efi_loaders/handover_image.hpp"

#include "setup/image_headers.hpp"

namespace test_loader {

// In every byte of a variable that the image fails to clear, it makes no 0 and no count, flag or address of use.
constexpr u8 rubbish = 0xa5;

u8* load_protected_mode_image(const u8* file) {
    const boot_protocol_header& header = load_unaligned<image_headers>(file).protocol;
    u8* image = allocate(header.working_area_size, memory_type::loader_code);
    __builtin_memset(image, rubbish, header.working_area_size);
    __builtin_memcpy(image, file + (header.setup_sector_count + 1) * sector_size,
                     header.protected_mode_paragraphs * 16);
    return image;
}

boot_parameters& make_record(const u8* file) {
    auto& record = *reinterpret_cast<boot_parameters*>(allocate(sizeof(boot_parameters)));
    __builtin_memcpy(&record, file, sector_size);
    boot_protocol_header& header = record.header_copy;
    header = load_unaligned<image_headers>(file).protocol;
    header.loader_identity = 0xff;
    header.command_line_address_low = address_of(read_command_line().data);
    const file_content initrd = read_file(u"initrd.img");
    header.initrd_address_low = address_of(initrd.data);
    header.initrd_length_low = initrd.size;
    return record;
}

} // namespace test_loader
