#include "tools/kernel.hpp"

#include <algorithm>

namespace korva::tools {
namespace {

using segment_list = std::vector<elf::program_header>;

// The image copies the program headers to its scratch heap, which holds many times this number.
constexpr usize max_segments = 256;

std::string name_of(const elf::program_header& segment) {
    return "the segment at " + hex(segment.p_vaddr);
}

void check_segment(const elf_file& file, const elf::program_header& segment) {
    if (segment.p_filesz > segment.p_memsz)
        elf_file::refuse_as_damaged(name_of(segment) + " is larger in the file than in memory");
    if (segment.p_filesz != 0)
        file.range(segment.p_offset, segment.p_filesz);

    if (segment.p_paddr < link_base || segment.p_vaddr != segment.p_paddr + kernel_window_base)
        throw refusal(name_of(segment) + " is loaded at " + hex(segment.p_paddr) + "; link the kernel at " +
                      hex(kernel_virtual_base) + " and load each section AT(its address - " + hex(kernel_window_base) +
                      ")");
    require_room_in_window(saturating_add(segment.p_paddr - link_base, segment.p_memsz));
    if (segment.p_align == 0 || !is_aligned(segment.p_align, large_page_size) ||
        !is_aligned(segment.p_paddr, page_size))
        throw refusal(name_of(segment) +
                      " is not aligned to 2 MiB; link with -z max-page-size=0x200000 and start it at ALIGN(0x200000)");
    if ((segment.p_flags & elf::PF_W) && (segment.p_flags & elf::PF_X))
        throw refusal(name_of(segment) + " is both writable and executable; give code and data segments of their own");
}

segment_list check_segments(const elf_file& file) {
    segment_list segments;
    for (const elf::program_header& segment : file.segments) {
        if (segment.p_type != elf::PT_LOAD || (segment.p_memsz == 0 && segment.p_filesz == 0))
            continue;
        check_segment(file, segment);
        segments.push_back(segment);
    }
    if (segments.empty() || segments.size() > max_segments)
        throw refusal("has " + std::to_string(segments.size()) + " loadable segments; link it into 1 to " +
                      std::to_string(max_segments));

    std::ranges::sort(segments, {}, &elf::program_header::p_paddr);
    if (segments.front().p_paddr != link_base)
        throw refusal("starts at " + hex(segments.front().p_vaddr) + "; link the kernel at " +
                      hex(kernel_virtual_base));
    for (usize i = 1; i < segments.size(); ++i)
        if (segments[i].p_paddr < segments[i - 1].p_paddr + segments[i - 1].p_memsz)
            throw refusal(name_of(segments[i]) + " overlaps " + name_of(segments[i - 1]) +
                          "; move it up in the linker script");
    return segments;
}

// The segment whose file bytes hold [address, address + length), a load address; null when none does.
const elf::program_header* segment_holding(const segment_list& segments, u64 address, u64 length) {
    const auto found = std::ranges::find_if(segments, [=](const elf::program_header& segment) {
        return address >= segment.p_paddr && saturating_add(address, length) <= segment.p_paddr + segment.p_filesz;
    });
    return found == segments.end() ? nullptr : &*found;
}

void check_entry(const segment_list& segments, u64 entry) {
    const elf::program_header* segment = segment_holding(segments, entry, 1);
    if (!segment || !(segment->p_flags & elf::PF_X))
        throw refusal("the entry point " + hex(entry) +
                      " is not the load address of any code; set ENTRY to a symbol "
                      "that is the entry's address - " +
                      hex(kernel_window_base));
}

payload_layout_constants lay_out(const segment_list& segments) {
    struct range {
        u64 start, end;
    };
    const auto pages_of = [](const elf::program_header& segment) {
        return range{segment.p_paddr - link_base, align_up(segment.p_paddr - link_base + segment.p_memsz, page_size)};
    };

    // The first range starts with the kernel, and is empty when the kernel does not start with code.
    std::vector<range> code{{0, 0}};
    for (const elf::program_header& segment : segments) {
        if (!(segment.p_flags & elf::PF_X))
            continue;
        if (const range pages = pages_of(segment); pages.start == code.back().end)
            code.back().end = pages.end;
        else
            code.push_back(pages);
    }
    if (code.size() > 2)
        throw refusal("has more than two executable ranges, or two and none at its start; gather the code at the "
                      "kernel's start and in at most one more place");
    code.resize(2);

    return {.payload_area_minimum = pages_of(segments.back()).end,
            .second_exec_range_length = code[1].end - code[1].start,
            .second_exec_range_offset = code[1].start,
            .first_exec_range_length = code[0].end};
}

enum class field_kind { unaffected, relative, absolute_32, absolute_64, inexpressible };

// System V ABI, AMD64 supplement, table 4.9.
field_kind kind_of(u32 type) {
    switch (type) {
    case 0:  // R_X86_64_NONE
    case 32: // R_X86_64_SIZE32
    case 33: // R_X86_64_SIZE64
        return field_kind::unaffected;
    case 2:  // R_X86_64_PC32
    case 4:  // R_X86_64_PLT32
    case 13: // R_X86_64_PC16
    case 15: // R_X86_64_PC8
    case 24: // R_X86_64_PC64
        return field_kind::relative;
    case 10: // R_X86_64_32
    case 11: // R_X86_64_32S
        return field_kind::absolute_32;
    case 1: // R_X86_64_64
        return field_kind::absolute_64;
    default:
        return field_kind::inexpressible;
    }
}

bool is_narrow_absolute(u32 type) {
    return type == 12 || type == 14; // R_X86_64_16, R_X86_64_8
}

void add_relocation(checked_kernel& kernel, const elf::relocation& relocation, const elf::symbol& target) {
    // An undefined symbol that the link let pass is weak, and stays 0 wherever the kernel runs.
    const bool target_moves = target.st_shndx != elf::SHN_ABS && target.st_shndx != elf::SHN_UNDEF;
    const field_kind kind = kind_of(relocation.r_type);
    const u64 field_size = kind == field_kind::absolute_64 ? 8 : 4;

    if (kind == field_kind::inexpressible && (target_moves || !is_narrow_absolute(relocation.r_type)))
        throw refusal("the relocation at " + hex(relocation.r_offset) + " is of type " +
                      std::to_string(relocation.r_type) +
                      ", which the image cannot apply; use 32-bit or 64-bit "
                      "addresses only, no thread-local storage, and compile with -mcmodel=kernel -fno-pic");
    if (kind == field_kind::relative && target.st_shndx == elf::SHN_ABS && target.st_value < kernel_virtual_base)
        throw refusal("the code at " + hex(relocation.r_offset) + " reaches the absolute address " +
                      hex(target.st_value) +
                      " relative to itself, which breaks when the kernel moves; load the "
                      "address as an immediate");
    if (!target_moves || (kind != field_kind::absolute_32 && kind != field_kind::absolute_64))
        return;

    if (!segment_holding(kernel.segments, relocation.r_offset - kernel_window_base, field_size))
        elf_file::refuse_as_damaged("the relocation at " + hex(relocation.r_offset) + " lies in no segment");
    (kind == field_kind::absolute_64 ? kernel.relocations_64 : kernel.relocations_32)
        .push_back(static_cast<relocation_entry>(relocation.r_offset));
}

void gather_relocations(const elf_file& file, checked_kernel& kernel) {
    bool any_table = false;
    for (const elf::section_header& table : file.sections) {
        if (table.sh_type != elf::SHT_RELA && table.sh_type != elf::SHT_REL)
            continue;
        if (table.sh_type == elf::SHT_REL || ((table.sh_flags & elf::SHF_ALLOC) && table.sh_size != 0))
            throw refusal("has relocations that need a dynamic loader; link with -static -no-pie --emit-relocs");
        // A linker may keep an empty .rela.dyn, which is no sign of --emit-relocs.
        any_table |= !(table.sh_flags & elf::SHF_ALLOC);
        if (!(file.section(table.sh_info).sh_flags & elf::SHF_ALLOC))
            continue;

        const elf::section_header& symbols = file.section(table.sh_link);
        for (u64 i = 0; i < table.sh_size / sizeof(elf::relocation); ++i) {
            const auto relocation = file.entry<elf::relocation>(table, i);
            add_relocation(kernel, relocation, file.entry<elf::symbol>(symbols, relocation.r_symbol));
        }
    }
    if (!any_table)
        throw refusal("has no relocation sections; link with --emit-relocs and do not strip it");

    // Sorted lists compress better, and patch the kernel in one sweep.
    std::ranges::sort(kernel.relocations_32);
    std::ranges::sort(kernel.relocations_64);
}

} // namespace

void require_room_in_window(u64 size) {
    if (size > kernel_window_size - link_base)
        throw refusal("too large: it needs " + hex(size) + " bytes, and its 1 GiB window has room for " +
                      hex(kernel_window_size - link_base) + "; make it smaller");
}

checked_kernel check_kernel(const elf_file& file) {
    if (file.header.e_type != elf::ET_EXEC)
        throw refusal("not a fixed-address executable; link it with -static -no-pie");

    checked_kernel kernel;
    kernel.segments = check_segments(file);
    check_entry(kernel.segments, file.header.e_entry);
    kernel.layout = lay_out(kernel.segments);
    gather_relocations(file, kernel);
    return kernel;
}

} // namespace korva::tools
