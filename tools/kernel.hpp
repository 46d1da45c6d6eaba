// A kernel's ELF file, checked against everything that the image relies on without checking it again.
#pragma once

#include "runtime/payload_format.hpp"
#include "tools/elf_file.hpp"

namespace korva::tools {

struct checked_kernel {
    // Ascending and disjoint, the first at `link_base`, none of them empty in memory.
    std::vector<elf::program_header> segments;
    payload_layout_constants layout;
    // Ascending; each field lies within the file bytes of a segment.
    std::vector<relocation_entry> relocations_32;
    std::vector<relocation_entry> relocations_64;
};

// Throws a refusal for a kernel that cannot be booted.
checked_kernel check_kernel(const elf_file& file);

// Refuses a kernel that needs this much room at `link_base`, when its window cannot hold that.
void require_room_in_window(u64 size);

} // namespace korva::tools
