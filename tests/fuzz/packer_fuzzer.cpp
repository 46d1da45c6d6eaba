// Any file into the packer: it refuses it in one line, or the unpack routine reproduces its segments.
#include "loader/image_layout.hpp"
#include "loader/unpack.hpp"
#include "runtime/report.hpp"
#include "tests/support/fake_machine/fake_machine.hpp"
#include "tests/support/fake_machine/invariant.hpp"
#include "tests/support/samples/sample_kernel.hpp"
#include "tools/kernel.hpp"

#include <fuzzer/FuzzedDataProvider.h>

namespace korva::test {
namespace {

using tools::bytes;

// The address the kernel is unpacked to; check_unpacked puts memory there first.
constexpr u64 output = 16 * mib;

// Chance never finds a valid ELF file, so most inputs are taken as edits to one.
bytes file_from(FuzzedDataProvider& input) {
    // One value in 256 takes the input as the whole file.
    if (input.ConsumeIntegral<u8>() == 0xff)
        return input.ConsumeRemainingBytes<u8>();

    sample_kernel kernel;
    kernel.add_segment(0, code_flags, bytes(0x50, 0x90));
    kernel.add_segment(0x1000, data_flags, bytes(0x10, 0x11), 0x1000);
    kernel.add_segment(0x4000, code_flags, bytes(0x09, 0xc3));
    // The first patch lies inside the first segment; the second takes the last eight of the 0x10
    // bytes at 0x1000.
    kernel.add_relocation(0x3e, R_X86_64_32S);
    kernel.add_relocation(0x1008, R_X86_64_64);
    bytes file = kernel.file();
    // Stops with the input, because an exhausted provider returns only the lowest value and would
    // go on writing zero to byte 0.
    for (int left = input.ConsumeIntegralInRange(1, 12); left > 0 && input.remaining_bytes() > 0; --left)
        file[input.ConsumeIntegralInRange<usize>(0, file.size() - 1)] = input.ConsumeIntegral<u8>();
    return file;
}

// A gigabyte of padding takes seconds to compress and shows nothing new.
bool is_mostly_padding(const bytes& file) {
    const elf::program_header last = tools::check_kernel(tools::elf_file(file)).segments.back();
    return last.p_paddr - link_base > 4 * mib;
}

void check_unpacked(const bytes& file) {
    // Headers are read again from the file itself, so the result is not measured by the packer's
    // own account.
    const auto header = load_unaligned<elf::file_header>(file.data());
    add_ram(output, payload.area_size());
    require(unpack_kernel_image(output, link_base, halt_with_error) == header.e_entry - link_base, "the entry is kept");

    for (u64 i = 0; i < header.e_phnum; ++i) {
        const auto segment = load_unaligned<elf::program_header>(&file[header.e_phoff + i * 56]);
        if (segment.p_type != elf::PT_LOAD || segment.p_memsz == 0)
            continue;
        // Without file bytes the comparison is skipped and p_offset is not used as an index.
        const u64 offset = segment.p_paddr - link_base;
        require(offset + segment.p_memsz <= payload.layout.payload_area_minimum, "the area holds every segment");
        require(segment.p_filesz == 0 ||
                    std::memcmp(pointer_at(output + offset), &file[segment.p_offset], segment.p_filesz) == 0,
                "every segment is reproduced");
    }
    // Another virtual base shifts the relocated values, so the contents no longer match the file
    // and only a halt is looked for. This comes last because it unpacks over the same output.
    require(!halts([] { (void)unpack_kernel_image(output, 2 * link_base, halt_with_error); }),
            "every relocation is inside the kernel");
}

void check_packer(FuzzedDataProvider input) {
    const bytes file = file_from(input);
    reset_machine();
    try {
        // Inside the try block because check_kernel may already refuse the file.
        if (is_mostly_padding(file))
            return;
        const tools::packed_kernel packed = tools::pack_kernel(file, quick_compression);
        install_payload(packed.compressed_payload, packed.description);
    } catch (const tools::refusal& refusal) {
        // A refusal is a valid outcome, provided its message has no newline and contains "; ".
        require(!std::strchr(refusal.what(), '\n') && std::strstr(refusal.what(), "; "), "one line, with a remedy");
        return;
    }
    // Outside the try block, so nothing thrown while unpacking can pass as a refusal.
    check_unpacked(file);
}

} // namespace
} // namespace korva::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korva::test::check_packer({data, size});
    return 0;
}
