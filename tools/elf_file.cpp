#include "tools/elf_file.hpp"

#include <algorithm>

namespace korva::tools {
namespace {

constexpr u8 ELFCLASS64 = 2;
constexpr u8 ELFDATA2LSB = 1;
constexpr u16 EM_X86_64 = 62;

} // namespace

elf_file::elf_file(bytes file_content) : content(std::move(file_content)) {
    if (content.size() < sizeof elf::magic || load_unaligned<u32>(content.data()) != elf::magic)
        throw refusal("not an ELF file; pass the kernel as the linker wrote it");
    header = load_unaligned<elf::file_header>(range(0, sizeof header).data());
    if (header.e_class != ELFCLASS64 || header.e_data != ELFDATA2LSB || header.e_machine != EM_X86_64)
        throw refusal("not a 64-bit x86-64 ELF file; build the kernel with an x86-64 compiler and -m64");

    segments = read_table<elf::program_header>(header.e_phoff, header.e_phnum, header.e_phentsize);
    sections = read_table<elf::section_header>(header.e_shoff, header.e_shnum, header.e_shentsize);
}

void elf_file::refuse_as_damaged(const std::string& fault) {
    throw refusal("truncated or damaged: " + fault + "; link or copy it again");
}

std::span<const u8> elf_file::range(u64 offset, u64 length) const {
    if (offset > content.size() || length > content.size() - offset)
        refuse_as_damaged(hex(length) + " bytes at offset " + hex(offset) + " lie outside the file");
    return std::span(content).subspan(offset, length);
}

const elf::section_header& elf_file::section(u64 index) const {
    if (index >= sections.size())
        refuse_as_damaged("there is no section " + std::to_string(index));
    return sections[index];
}

template <class T>
std::vector<T> elf_file::read_table(u64 offset, u16 count, u16 entry_size) const {
    if (count == 0)
        return {};
    if (entry_size != sizeof(T))
        refuse_as_damaged("a header table has entries of the wrong size");
    const std::span<const u8> raw = range(offset, count * sizeof(T));
    std::vector<T> table(count);
    std::memcpy(table.data(), raw.data(), raw.size());
    return table;
}

u64 elf_file::symbol_value(std::string_view name) const {
    for (const elf::section_header& table : sections) {
        if (table.sh_type != elf::SHT_SYMTAB)
            continue;
        const elf::section_header& strings = section(table.sh_link);
        const std::span<const u8> raw = range(strings.sh_offset, strings.sh_size);
        const std::string_view names(reinterpret_cast<const char*>(raw.data()), raw.size());
        for (u64 i = 0; i < table.sh_size / sizeof(elf::symbol); ++i) {
            const auto symbol = entry<elf::symbol>(table, i);
            const std::string_view rest = names.substr(std::min<u64>(symbol.st_name, names.size()));
            if (rest.substr(0, rest.find('\0')) == name)
                return symbol.st_value;
        }
    }
    throw refusal("has no symbol " + std::string(name) + "; do not strip it");
}

} // namespace korva::tools
