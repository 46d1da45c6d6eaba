// The image, booted through its 32-bit and 64-bit entries.
#include "tests/support/direct_loader/direct_loader.hpp"
#include "tests/support/emulation/emulator.hpp"
#include "tests/support/emulation/gdb_stub.hpp"
#include "tests/support/samples/sample_bytes.hpp"
#include "tools/elf_file.hpp"

#include <gmock/gmock.h>
#include <set>

namespace korva::test {
namespace {

using testing::EndsWith;
using testing::HasSubstr;

constexpr u64 linked_virtual_base = 0xffffffff81000000;

TEST(DirectEntry, HandsOverAtThePagingDepthThatProcessorAndCommandLineAllow) {
    const struct {
        entry_mode entry;
        const char* cpu;
        const char* option;
        u64 levels;
    } cases[] = {
        {entry_mode::protected_32, "qemu64", "", 4},     {entry_mode::protected_32, "max", "", 5},
        {entry_mode::protected_32, "max", "no5lvl", 4},  {entry_mode::long_4_levels, "Nehalem", "", 4},
        {entry_mode::long_4_levels, "max", "", 5},       {entry_mode::long_5_levels, "max", "", 5},
        {entry_mode::long_5_levels, "max", "no5lvl", 4},
    };
    for (const auto& [entry, cpu, option, levels] : cases) {
        SCOPED_TRACE(testing::Message() << "entry " << int(entry) << " on " << cpu << " " << option);
        direct_loader loader;
        loader.entry = entry;
        loader.command_line += std::string(" ") + option;
        const kernel_report report = boot_soundly(loader.machine_options(cpu));
        EXPECT_EQ(report.number("paging levels"), levels);
        EXPECT_EQ(report.value("command line"), loader.command_line);
        EXPECT_EQ(report.value("randomised"), "yes");
        EXPECT_EQ(report.before_kernel(), "");
    }
}

// The stack and the descriptor table are above 4 GiB while the trampoline runs 32-bit code, and the loader has mapped
// neither the nodes nor the initrd.
TEST(DirectEntry, BootsWithEverythingAbove4GiBAndTheBootDataUnmapped) {
    for (const entry_mode entry : {entry_mode::long_4_levels, entry_mode::long_5_levels}) {
        direct_loader loader(built_file("korva.img"), 16 * mib, 128 * mib);
        loader.entry = entry;
        loader.command_line += entry == entry_mode::long_5_levels ? " no5lvl" : "";
        loader.image_address = 4 * gib + 0x1000;
        loader.record_address = 4 * gib + 40 * mib;
        loader.command_line_address = 4 * gib + 50 * mib;
        loader.place_node(4 * gib + 60 * mib - 8, 6, sample_bytes(3 * mib));
        loader.place_node(4 * gib + 70 * mib, 2, sample_bytes(5));
        const bytes initrd = sample_bytes(100'000);
        loader.place_initrd(4 * gib + 80 * mib, initrd);

        const kernel_report report = boot_soundly(loader.machine_options());
        EXPECT_GE(report.number("physical base"), 4 * gib);
        EXPECT_EQ(report.number("boot record"), loader.record_address);
        EXPECT_EQ(report.values("boot data").size(), 2U);
        EXPECT_EQ(report.number("initrd FNV-1a"), fnv1a(initrd));
    }
}

// Memory is so crowded that the 4 MiB kernel has three places left.
TEST(DirectEntry, PlacementVariesAndSparesWhatTheLoaderNamed) {
    direct_loader loader(built_file("korva.img"), 64 * mib);
    const bytes initrd = sample_bytes(6 * mib);
    loader.place_initrd(20 * mib + 5, initrd);
    loader.command_line_address = 33 * mib;
    loader.place_node(39 * mib, 6, sample_bytes(2 * mib));
    loader.record_address = 47 * mib;
    loader.command_line += " memmap=9M$49M,1K!61M";
    const std::set<u64> free_places = {28 * mib, 34 * mib, 42 * mib};

    std::set<u64> physical, virtual_bases;
    for (int boot = 0; boot < 30 && (boot < 8 || physical.size() < 2); ++boot) {
        const kernel_report report = boot_soundly(loader.machine_options());
        physical.insert(report.number("physical base"));
        virtual_bases.insert(report.number("virtual base"));
        EXPECT_EQ(report.number("initrd FNV-1a"), fnv1a(initrd));
    }
    EXPECT_THAT(physical, testing::IsSubsetOf(free_places));
    EXPECT_GE(physical.size(), 2U);
    EXPECT_GE(virtual_bases.size(), 4U);
}

// Loaded at the bottom of its working area, the image overlaps its own copy, and the kernel overwrites both.
TEST(DirectEntry, UnpacksALargeIncompressibleKernelInPlace) {
    for (const entry_mode entry : {entry_mode::protected_32, entry_mode::long_4_levels}) {
        direct_loader loader(built_file("large.img"));
        loader.entry = entry;
        loader.image_address = entry == entry_mode::protected_32 ? 16 * mib : 48 * mib;
        loader.command_line += " nokaslr";
        ASSERT_LT(loader.copy_address(), loader.image_address + loader.image.size());

        const kernel_report report = boot_soundly(loader.machine_options());
        EXPECT_EQ(report.before_kernel(), "\n\nKASLR disabled: 'nokaslr' on cmdline.\n\n");
        EXPECT_EQ(report.number("physical base"), loader.image_address);
        EXPECT_EQ(report.number("virtual base"), linked_virtual_base);
    }
}

TEST(DirectEntry, CutsAStaleRecordBackBeforeUsingIt) {
    direct_loader loader;
    loader.record.stale_header_marker = 0xff;
    loader.record.rsdp_address = 0xdeadbeef;
    loader.record.initrd_length_high = 0xffffffff;
    const kernel_report report = boot_soundly(loader.machine_options());
    EXPECT_THAT(report.values("initrd"), testing::IsEmpty());
    EXPECT_THAT(report.values("ACPI root pointer"), testing::IsEmpty());
}

// A loader that copies the image's first sector into the record leaves 0xff in its counts. The page after the record
// holds what a longer map would: the loader's page tables as free low memory, which a paging switch that borrowed them
// would wipe while in use, and memory that the machine lacks, where a kernel would never run.
TEST(DirectEntry, ReadsNothingPastTheRecordsOwnTables) {
    constexpr address_range usable = address_range::AddressRangeMemory;
    direct_loader loader;
    loader.entry = entry_mode::long_4_levels; // on a processor with five levels, so the image switches
    loader.page_tables_address = 0x40000;
    boot_parameters& record = loader.record;
    record.stale_header_marker = 0xff;
    record.memory_map_count = record.disk_record_count = record.disk_signature_count = 0xff;
    for (u8 i = 0; i < disk_record_capacity; ++i)
        record.disk_records[i].drive_number = 0x80 + i;
    for (u32 i = 0; i < disk_signature_capacity; ++i)
        record.disk_signatures[i] = 0xd15c0000 + i;

    bytes next_page(page_size);
    for (u64 place = offsetof(boot_parameters, memory_map), i = 0; i < 0xff; ++i, place += sizeof(memory_map_entry))
        if (place >= page_size) {
            const memory_map_entry entry = i % 2 == 0
                                               ? memory_map_entry{loader.page_tables_address, 2 * page_size, usable}
                                               : memory_map_entry{64 * gib, 64 * gib, usable};
            std::ranges::copy(bytes_of(entry), &next_page[place - page_size]);
        }
    loader.place(loader.record_address + page_size, next_page);

    const kernel_report report = boot_soundly(loader.machine_options());
    EXPECT_EQ(report.number("paging levels"), 5U);
    EXPECT_EQ(report.values("disk").size(), disk_record_capacity);
    EXPECT_EQ(report.values("disk signature").size(), disk_signature_capacity);
}

TEST(DirectEntry, HaltsWithAMessageOnADamagedPayload) {
    direct_loader loader;
    const boot_protocol_header& header = loader.record.header_copy;
    loader.image[header.payload_start_offset + header.payload_byte_count / 2] ^= 0x10;

    emulator machine(loader.machine_options());
    machine.wait_for_halt();
    EXPECT_EQ(machine.serial(), "\n\nZSTD-compressed data is corrupt\n\n -- System halted");
}

TEST(DirectEntry, HaltsSilentlyOnAProcessorThatLacksAFeature) {
    for (const char* cpu : {"qemu32", "Nehalem,-cmov", "Nehalem,-sse2", "qemu64,-sse"}) {
        SCOPED_TRACE(cpu);
        emulator machine(direct_loader().machine_options(cpu));
        machine.wait_for_halt();
        EXPECT_THAT(machine.monitor("info registers"), HasSubstr("CS32"));
        EXPECT_EQ(machine.serial(), "");
    }
}

TEST(DirectEntry, CountsAnNmiDuringUnpackingAndGoesOn) {
    const direct_loader loader;
    const tools::elf_file symbols(read_file(built_file("images/korva/image.elf")));
    emulator machine(loader.machine_options() + arguments{"-S"});
    gdb_stub debugger(machine.debugger());
    debugger.run_to(loader.copy_address() + symbols.symbol_value("ZSTD_decompressBlock_internal"));
    machine.monitor("nmi");
    debugger.detach();

    const kernel_report report = machine.wait_for_report();
    EXPECT_TRUE(report.sound());
    EXPECT_THAT(report.before_kernel(), EndsWith("Spurious early NMIs ignored: 1\n"));
}

} // namespace
} // namespace korva::test
