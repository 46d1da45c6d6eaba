#include "loader/image_layout.hpp"
#include "loader/unpack.hpp"
#include "runtime/report.hpp"
#include "tests/support/fake_machine/machine_fixture.hpp"
#include "tests/support/samples/sample_kernel.hpp"

#include <cstring>

namespace korva::test {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;
using tools::bytes;

using Packer = machine_test;

std::string refusal_of(const bytes& file) {
    try {
        tools::pack_kernel(file, quick_compression);
        return "accepted";
    } catch (const tools::refusal& refusal) {
        return refusal.what();
    }
}

template <class Change>
std::string refusal_after(Change change) {
    sample_kernel kernel = make_sample_kernel(true);
    change(kernel);
    return refusal_of(kernel.file());
}

TEST_F(Packer, MakesAPayloadThatUnpacksToTheKernelWithOnlyItsMovingAddressesPatched) {
    constexpr u64 output = 32 * mib, delta = 6 * mib;
    sample_kernel kernel = make_sample_kernel(true);
    kernel.add_relocation(60, R_X86_64_64); // straddles the bytes that the header displaces
    kernel.add_relocation(4 * mib + 0xffc, R_X86_64_32);
    kernel.add_relocation(0x200, R_X86_64_PC32);
    kernel.add_relocation(0x300, R_X86_64_64, absolute_symbol);
    kernel.add_relocation(0x400, R_X86_64_32S, undefined_symbol);
    kernel.add_segment(8 * mib, data_flags, {}, 3 * mib + 1);
    std::swap(kernel.segments[0], kernel.segments[1]);
    std::swap(kernel.contents[0], kernel.contents[1]);
    install_sample_payload(kernel);

    EXPECT_EQ(payload.layout.payload_area_minimum, 11 * mib + 0x1000);
    EXPECT_EQ(payload.layout.first_exec_range_length, 0x2000U);
    EXPECT_EQ(payload.layout.second_exec_range_offset, 4 * mib);
    EXPECT_EQ(payload.layout.second_exec_range_length, 0x1000U);
    EXPECT_EQ(load_unaligned<u32>(compressed_payload + payload.sizes.compressed_payload_length - 4),
              payload.sizes.payload_image_length);

    const auto patch = [](u8& field, auto amount) {
        store_unaligned(&field, load_unaligned<decltype(amount)>(&field) + amount);
    };
    patch(kernel.contents[0][8], delta);
    patch(kernel.contents[1][60], delta);
    patch(kernel.contents[1][0x100], low_half(delta));
    patch(kernel.contents[2][0xffc], low_half(delta));

    add_ram(output, payload.area_size());
    EXPECT_EQ(unpack_kernel_image(output, link_base + delta, halt_with_error), kernel.entry_offset);
    for (usize i = 0; i < kernel.segments.size(); ++i) {
        const u8* start = pointer_at(output + kernel.segments[i].p_paddr - link_base);
        EXPECT_EQ(bytes(start, start + kernel.contents[i].size()), kernel.contents[i]) << "segment " << i;
    }
}

TEST_F(Packer, JoinsCodeSegmentsThatTouchAndAllowsAKernelThatStartsWithData) {
    sample_kernel kernel;
    kernel.add_segment(0, data_flags, bytes(10));
    kernel.add_segment(2 * mib, code_flags, bytes(2 * mib - 5));
    kernel.add_segment(4 * mib, code_flags, bytes(1));
    kernel.entry_offset = 4 * mib;
    install_sample_payload(kernel);
    EXPECT_EQ(payload.layout.first_exec_range_length, 0U);
    EXPECT_EQ(payload.layout.second_exec_range_offset, 2 * mib);
    EXPECT_EQ(payload.layout.second_exec_range_length, 2 * mib + 0x1000);
}

TEST_F(Packer, RefusesAKernelThatCannotBootAndSaysHowToFixIt) {
    const std::pair<void (*)(sample_kernel&), const char*> cases[] = {
        {[](auto& k) { k.segments[1].p_offset = UINT64_MAX - mib; }, "outside the file"},
        {[](auto& k) { k.segments[1].p_memsz = 1; }, "larger in the file than in memory"},
        {[](auto& k) { k.segments[0].p_vaddr = link_base; }, "link the kernel at 0xffffffff81000000"},
        {[](auto& k) { k.segments[0].p_type = 0; }, "starts at 0xffffffff81200000"},
        {[](auto& k) { k.segments.clear(); }, "has 0 loadable segments"},
        {[](auto& k) { k.segments[1].p_align = 0x1000; }, "max-page-size"},
        {[](auto& k) { k.add_segment(6 * mib + 8, data_flags, bytes(1)); }, "not aligned"},
        {[](auto& k) { k.segments[1].p_memsz = 2 * mib + 1; }, "overlaps"},
        {[](auto& k) { k.entry_offset = 2 * mib; }, "entry point"},
        {[](auto& k) { k.entry_offset = kernel_window_base; }, "entry point"},
        {[](auto& k) { k.segments[1].p_flags = 7; }, "both writable and executable"},
        {[](auto& k) { k.add_segment(6 * mib, code_flags, bytes(1)); }, "more than two executable ranges"},
        {[](auto& k) { k.segments[2].p_memsz = 1004 * mib + 1; }, "too large"},
        {[](auto& k) { k.segments[2].p_memsz = UINT64_MAX; }, "too large"},
        {[](auto& k) { k.add_relocation(0, 12); }, "of type 12"},
        {[](auto& k) { k.add_relocation(0, 9); }, "of type 9"},
        {[](auto& k) { k.add_relocation(0, R_X86_64_PC32, absolute_symbol); }, "relative to itself"},
        {[](auto& k) { k.add_relocation(2 * mib + 0xffc, R_X86_64_64); }, "lies in no segment"},
        {[](auto& k) { k.add_relocation(0, R_X86_64_64, 3); }, "index is out of range"},
    };
    for (const auto& [spoil, complaint] : cases)
        EXPECT_THAT(refusal_after(spoil), AllOf(HasSubstr(complaint), HasSubstr("; "), Not(HasSubstr("\n"))));
    EXPECT_EQ(refusal_after([](auto& k) { k.segments[2].p_memsz = 1004 * mib; }), "accepted");
}

TEST_F(Packer, RefusesAFileThatIsNoKernel) {
    const bytes good = make_sample_kernel().file();
    const usize relocations = good.size() - sizeof(elf::section_header);
    const std::tuple<usize, u8, const char*> cases[] = {
        {0, 'M', "not an ELF file"},
        {offsetof(elf::file_header, e_class), 1, "not a 64-bit x86-64"},
        {offsetof(elf::file_header, e_machine), 183, "not a 64-bit x86-64"},
        {offsetof(elf::file_header, e_type), 3, "-no-pie"},
        {offsetof(elf::file_header, e_phentsize), 55, "wrong size"},
        {offsetof(elf::file_header, e_shnum), 3, "--emit-relocs"},
        {relocations + offsetof(elf::section_header, sh_flags), elf::SHF_ALLOC, "dynamic loader"},
        {relocations + offsetof(elf::section_header, sh_link), 9, "no section 9"},
    };
    for (const auto& [offset, value, complaint] : cases) {
        bytes file = good;
        file[offset] = value;
        EXPECT_THAT(refusal_of(file), HasSubstr(complaint));
    }
    for (const usize length : {usize{10}, usize{100}, good.size() - 1})
        EXPECT_THAT(refusal_of(bytes(good.begin(), good.begin() + length)), HasSubstr("truncated"));
}

TEST_F(Packer, DoesNotTakeAnEmptyDynamicTableForTheKernelsRelocations) {
    sample_kernel kernel = make_sample_kernel();
    kernel.relocations.clear();
    bytes file = kernel.file();
    EXPECT_EQ(refusal_of(file), "accepted");
    file[file.size() - sizeof(elf::section_header) + offsetof(elf::section_header, sh_flags)] = elf::SHF_ALLOC;
    EXPECT_THAT(refusal_of(file), HasSubstr("no relocation sections"));
}

} // namespace
} // namespace korva::test
