// The instructions that behave differently in a confidential guest, and where the linked image has them.
#pragma once

#include "tools/elf_file.hpp"

namespace korva::test {

enum class operation {
    other,
    cpuid,
    rdmsr,
    wrmsr,
    rdtsc,
    in,
    out,
    hlt,
    vmgexit,
    pvalidate,
    rmpadjust,
    tdcall,
    write_cr4,
};

struct instruction {
    operation kind = operation::other;
    unsigned length = 1;
    // For IN and OUT.
    unsigned data_size = 0;
    int immediate_port = -1;
    // For a move to CR4: the number of the general register that holds the new value.
    unsigned source_register = 0;
};

constexpr usize longest_instruction = 15;

// The instructions above read the same in 32-bit and in 64-bit code.
instruction decode(std::span<const u8> code);

// Offsets are from the start of the protected-mode image.
class image_code {
public:
    image_code();

    std::vector<u64> sensitive_offsets() const;
    // Of a routine or variable, by its name in the source without namespace or parameters.
    u64 offset_of(const std::string& wanted) const;
    // Its start and end. Assembly gives no size, and there a routine ends where the next symbol starts.
    std::pair<u64, u64> extent_of(const std::string& wanted) const;

private:
    const elf::symbol& symbol_named(const std::string& wanted) const;

    tools::elf_file file;
    std::vector<std::pair<std::string, elf::symbol>> symbols;
};

} // namespace korva::test
