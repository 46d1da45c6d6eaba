// The ELF64 records that the unpack routine reads and the packer writes (System V ABI, chapters 4 and 5).
#pragma once

#include "runtime/types.hpp"

namespace korva::elf {

constexpr u32 magic = signature32("\177ELF");
constexpr u32 PT_LOAD = 1;

struct file_header {
    u32 e_magic;
    u8 e_class;
    u8 e_data;
    u8 e_ident_rest[10];
    u16 e_type;
    u16 e_machine;
    u32 e_version;
    u64 e_entry;
    u64 e_phoff;
    u64 e_shoff;
    u32 e_flags;
    u16 e_ehsize;
    u16 e_phentsize;
    u16 e_phnum;
    u16 e_shentsize;
    u16 e_shnum;
    u16 e_shstrndx;
};
static_assert(sizeof(file_header) == 64);
static_assert(offsetof(file_header, e_entry) == 0x18 && offsetof(file_header, e_phnum) == 0x38);

struct program_header {
    u32 p_type;
    u32 p_flags;
    u64 p_offset;
    u64 p_vaddr;
    u64 p_paddr;
    u64 p_filesz;
    u64 p_memsz;
    u64 p_align;
};
static_assert(sizeof(program_header) == 56);

} // namespace korva::elf
