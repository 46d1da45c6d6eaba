// Reads an x86-64 ELF64 file that nobody vouches for. Whatever lies outside the file is refused.
#pragma once

#include "runtime/elf.hpp"
#include "tools/files.hpp"

#include <string_view>

namespace korva::elf {

constexpr u16 ET_EXEC = 2;
constexpr u32 PF_X = 1;
constexpr u32 PF_W = 2;
constexpr u32 SHT_SYMTAB = 2;
constexpr u32 SHT_RELA = 4;
constexpr u32 SHT_REL = 9;
constexpr u64 SHF_ALLOC = 2;
constexpr u64 SHF_EXECINSTR = 4;
constexpr u16 SHN_UNDEF = 0;
constexpr u16 SHN_ABS = 0xfff1;

struct section_header {
    u32 sh_name;
    u32 sh_type;
    u64 sh_flags;
    u64 sh_addr;
    u64 sh_offset;
    u64 sh_size;
    u32 sh_link;
    u32 sh_info;
    u64 sh_addralign;
    u64 sh_entsize;
};
static_assert(sizeof(section_header) == 64);

struct symbol {
    u32 st_name;
    u8 st_info;
    u8 st_other;
    u16 st_shndx;
    u64 st_value;
    u64 st_size;
};
static_assert(sizeof(symbol) == 24);

struct relocation {
    u64 r_offset;
    u32 r_type;
    u32 r_symbol;
    i64 r_addend;
};
static_assert(sizeof(relocation) == 24);

} // namespace korva::elf

namespace korva::tools {

class elf_file {
public:
    explicit elf_file(bytes file_content);

    std::span<const u8> range(u64 offset, u64 length) const;
    const elf::section_header& section(u64 index) const;

    // Entry `index` of a section that is an array of `T`.
    template <class T>
    T entry(const elf::section_header& table, u64 index) const {
        if (index >= table.sh_size / sizeof(T))
            refuse_as_damaged("a table index is out of range");
        return load_unaligned<T>(&range(table.sh_offset, table.sh_size)[index * sizeof(T)]);
    }

    u64 symbol_value(std::string_view name) const;

    [[noreturn]] static void refuse_as_damaged(const std::string& fault);

    elf::file_header header;
    std::vector<elf::program_header> segments;
    std::vector<elf::section_header> sections;

private:
    template <class T>
    std::vector<T> read_table(u64 offset, u16 count, u16 entry_size) const;

    bytes content;
};

} // namespace korva::tools
