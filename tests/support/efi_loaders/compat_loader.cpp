// For 32-bit firmware: lays the image out by its section table and calls the IA-32 entry that `.compat` names. The
// image runs under the loader's own handle, so the loader's disk and load options are its own.
#include "setup/image_headers.hpp"
#include "tests/support/efi_loaders/entry_32.hpp"

namespace test_loader {
namespace {

constexpr u16 machine_ia32 = 0x14c;

bool is_named_compat(const section_header& section) {
    return load_unaligned<u64>(section.name) == load_unaligned<u64>(".compat");
}

// 0 when the list has none.
u32 ia32_entry_in(const u8* list) {
    for (;;) {
        const auto entry = load_unaligned<compat_entry>(list);
        if (entry.entry_kind == 0)
            return 0;
        if (entry.entry_kind == 1 && entry.entry_machine == machine_ia32)
            return entry.entry_address;
        list += entry.entry_length;
    }
}

} // namespace

status loader_main() {
    const u8* file = read_image().data;
    const u8* pe_headers = file + load_unaligned<dos_header>(file).e_lfanew;
    const auto coff = load_unaligned<coff_header>(pe_headers);
    const auto optional = load_unaligned<optional_header>(pe_headers + sizeof coff);
    const u8* section_table = pe_headers + sizeof coff + coff.size_of_optional_header;

    // Where the firmware has room, unless a test that watches the image's code chooses the place.
    const u32 place = number_in_file(u"image_address.txt", 0);
    u8* image = place != 0 ? allocate_at(place, optional.size_of_image, memory_type::loader_code)
                           : allocate(optional.size_of_image, memory_type::loader_code);
    u32 entry = 0;
    for (unsigned i = 0; i < coff.number_of_sections; ++i) {
        const auto section = load_unaligned<section_header>(section_table + i * sizeof(section_header));
        __builtin_memcpy(image + section.virtual_address, file + section.pointer_to_raw_data, section.size_of_raw_data);
        if (is_named_compat(section))
            entry = ia32_entry_in(image + section.virtual_address);
    }
    require_success(entry != 0 ? success : not_found, u"find an IA-32 entry");

    leave_seeds();
    pass_command_line_to(own_handle);
    return call_entry_32(image + entry, nullptr);
}

} // namespace test_loader
