// A kernel's ELF file put together in memory, for tests that need one without a linker, or need one that no linker
// would write. Nothing in it can run.
#pragma once

#include "tests/support/fake_machine/fake_image.hpp"
#include "tools/elf_file.hpp"
#include "tools/packer.hpp"

namespace korva::test {

constexpr u32 code_flags = 5; // PF_R | PF_X
constexpr u32 data_flags = 6; // PF_R | PF_W

constexpr u32 R_X86_64_64 = 1;
constexpr u32 R_X86_64_PC32 = 2;
constexpr u32 R_X86_64_32 = 10;
constexpr u32 R_X86_64_32S = 11;

// The symbols that a relocation can name.
enum sample_symbol : u32 { undefined_symbol, kernel_symbol, absolute_symbol };

// Offsets count from the kernel's first byte.
struct sample_kernel {
    void add_segment(u64 offset, u32 flags, tools::bytes content, u64 zero_bytes = 0);
    void add_relocation(u64 offset, u32 type, u32 symbol = kernel_symbol);

    // The file ends with the section headers: the null one, a loaded one, the symbols, the relocations.
    tools::bytes file() const;

    u64 entry_offset = 0x40;
    std::vector<elf::program_header> segments;
    std::vector<tools::bytes> contents;
    std::vector<elf::relocation> relocations;
};

// Code in [0, 0x2000), data in [2 MiB, 2 MiB + 0x1000) with 0x3000 zero bytes behind it, and with `second_code_range`
// more code in [4 MiB, 4 MiB + 0x1000). A 32-bit field at 0x100 and a 64-bit one at 2 MiB + 8 hold its virtual base.
sample_kernel make_sample_kernel(bool second_code_range = false);

constexpr tools::compression_effort quick_compression{1, 16};

inline void install_sample_payload(const sample_kernel& kernel = make_sample_kernel()) {
    const tools::packed_kernel packed = tools::pack_kernel(kernel.file(), quick_compression);
    install_payload(packed.compressed_payload, packed.description);
}

} // namespace korva::test
