/*
 * Assembles an ELF executable in memory from separately collected segments and relocations. The
 * add functions only record what they are given, and file() lays it out: headers, segment
 * contents, symbols, relocations, section headers. Offsets become known as the file grows, so the
 * file header goes in last. make_sample_kernel() builds a ready example whose relocated fields
 * already hold their linked values.
 */
#include "tests/support/samples/sample_kernel.hpp"

namespace korva::test {
namespace {

using tools::append;
using tools::bytes;

// The values stay within 1 to 251, so content is never mistaken for zero fill. With step 3 they
// run 1, 4, 7 and so on up to 250 at index 83, then go on with 2.
bytes patterned_bytes(usize length, u8 step) {
    bytes content(length);
    for (usize i = 0; i < length; ++i)
        content[i] = static_cast<u8>(1 + i * step % 251);
    return content;
}

// The section starts wherever the file ends at the time of the call, so the order of calls is the
// order in the file.
template <class Table>
elf::section_header append_section(bytes& file, u32 type, const Table& table) {
    elf::section_header section{};
    section.sh_type = type;
    section.sh_offset = file.size();
    for (const auto& entry : table)
        append(file, entry);
    section.sh_size = file.size() - section.sh_offset;
    return section;
}

} // namespace

void sample_kernel::add_segment(u64 offset, u32 flags, bytes content, u64 zero_bytes) {
    // The file offset stays 0 until file() knows where the content lands. Sizes are taken here,
    // before the content is moved away below.
    segments.push_back({elf::PT_LOAD, flags, 0, kernel_virtual_base + offset, link_base + offset, content.size(),
                        content.size() + zero_bytes, large_page_size});
    contents.push_back(std::move(content));
}

void sample_kernel::add_relocation(u64 offset, u32 type, u32 symbol) {
    relocations.push_back({kernel_virtual_base + offset, type, symbol, 0});
}

bytes sample_kernel::file() const {
    elf::file_header header{};
    header.e_magic = elf::magic;
    // These are the ELF values for 64-bit, little-endian and, further down, x86-64.
    header.e_class = 2;
    header.e_data = 1;
    header.e_type = elf::ET_EXEC;
    header.e_machine = 62;
    header.e_entry = link_base + entry_offset;
    header.e_phoff = sizeof header;
    header.e_phentsize = sizeof(elf::program_header);
    header.e_phnum = static_cast<u16>(segments.size());

    bytes file(sizeof header + segments.size() * sizeof(elf::program_header));
    for (usize i = 0; i < segments.size(); ++i) {
        elf::program_header segment = segments[i];
        // Changes a copy, so file() can be called again with the same result.
        segment.p_offset += file.size();
        store_unaligned(&file[header.e_phoff + i * sizeof segment], segment);
        file.insert(file.end(), contents[i].begin(), contents[i].end());
    }

    // The order must match sample_symbol, whose values are indices into this table.
    const elf::symbol symbols[] = {{}, {0, 0, 0, 1, kernel_virtual_base, 0}, {0, 0, 0, elf::SHN_ABS, 0x1234, 0}};
    // A braced list is evaluated from left to right, which puts the symbols before the
    // relocations.
    elf::section_header sections[] = {
        {}, {}, append_section(file, elf::SHT_SYMTAB, symbols), append_section(file, elf::SHT_RELA, relocations)};
    sections[1].sh_flags = elf::SHF_ALLOC;
    // The relocations apply to section 1 and take their symbols from section 2.
    sections[3].sh_info = 1;
    sections[3].sh_link = 2;

    header.e_shoff = file.size();
    header.e_shentsize = sizeof(elf::section_header);
    header.e_shnum = std::size(sections);
    append(file, sections);
    store_unaligned(file.data(), header);
    return file;
}

sample_kernel make_sample_kernel(bool second_code_range) {
    sample_kernel kernel;
    kernel.add_segment(0, code_flags, patterned_bytes(0x2000, 3));
    kernel.add_segment(2 * mib, data_flags, patterned_bytes(0x1000, 5), 0x3000);
    if (second_code_range)
        kernel.add_segment(4 * mib, code_flags, patterned_bytes(0x1000, 7));

    // The low half is enough here, as a 32S field is sign-extended to the full address.
    store_unaligned(&kernel.contents[0][0x100], low_half(kernel_virtual_base));
    kernel.add_relocation(0x100, R_X86_64_32S);
    store_unaligned(&kernel.contents[1][8], kernel_virtual_base);
    kernel.add_relocation(2 * mib + 8, R_X86_64_64);
    return kernel;
}

} // namespace korva::test
