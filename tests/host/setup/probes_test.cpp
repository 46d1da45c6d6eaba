// What the setup program finds out about the processor, the memory and the disks.
#include "setup/cpu_gate.hpp"
#include "setup/disk_probe.hpp"
#include "setup/heap.hpp"
#include "setup/main.hpp"
#include "setup/memory_probe.hpp"
#include "tests/support/scripted_bios/scripted_bios.hpp"

#include <span>

namespace korva::test {
namespace {

using namespace setup;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr u32 pae = bit(6), cx8 = bit(8), cmov = bit(15), sse = bit(25), sse2 = bit(26);

std::string too_old(const std::string& name) {
    return "This kernel requires an x86-64 CPU, but only detected an " + name + " CPU.\r\n";
}

std::string lacks(const std::string& names) {
    return "This kernel requires the following features not present on the CPU:\r\n" + names + " \r\n";
}

// Leaf 1 lacks the features for as long as `hidden` says so.
void hide_features(u32 features, const std::function<bool()>& hidden) {
    machine.on_cpuid = [=](u32 leaf, u32) {
        hw::cpuid_result result = machine.cpuid_leaves[leaf];
        result.edx &= leaf == 1 && hidden() ? ~features : ~0U;
        return result;
    };
}

using CpuGate = setup_test;

// No MSR exists here, so a repair that should not run ends the test.
TEST_F(CpuGate, SaysWhatTheProcessorLacks) {
    const struct {
        const char* vendor;
        u32 signature, missing;
        bool long_mode;
        std::string text;
    } cases[] = {
        {"GenuineIntel", 0x6f0, 0, true, ""},
        {"GenuineIntel", 0xf20, 0, false, too_old("i686")},
        {"AuthenticAMD", 0x580, sse, false, too_old("i586")},
        {"GenuineIntel", 0x6f0, 0x07008161, true, lacks("fpu msr pae cx8 cmov fxsr sse sse2")},
        {"GenuineIntel", 0x6f0, sse2, true, lacks("sse2")},
        {"AuthenticAMD", 0xf00, cx8 | sse, true, lacks("cx8 sse")},
        {"CentaurHauls", 0x650, cx8, true, lacks("cx8")},
        {"CentaurHauls", 0x660, cx8 | cmov, true, lacks("cx8 cmov")},
    };
    for (const auto& [vendor, signature, missing, long_mode, text] : cases) {
        SCOPED_TRACE(text);
        reset_pc();
        install_processor(vendor, signature);
        machine.cpuid_leaves[1].edx &= ~missing;
        if (!long_mode)
            machine.cpuid_leaves[0x80000001].edx = 0;
        EXPECT_EQ(cpu_gate(), text.empty() ? 0 : -1);
        EXPECT_EQ(pc.printed, text);
    }
}

TEST_F(CpuGate, RefusesAProcessorWithoutCpuidWithoutExecutingIt) {
    pc.has_cpuid = false;
    EXPECT_EQ(cpu_gate(), -1);
    EXPECT_EQ(pc.printed, too_old("i486"));
    EXPECT_EQ(machine.cpuid_count, 0U);
}

TEST_F(CpuGate, PassesAnAmdProcessorOnceItsSseIsSwitchedOn) {
    install_processor("AuthenticAMD", 0xf00);
    u64& hwcr = machine.msrs[0xc0010015] = 0x1'0000'8040;
    hide_features(sse | sse2, [&] { return (hwcr & 0x8000) != 0; });
    EXPECT_EQ(cpu_gate(), 0);
    EXPECT_EQ(hwcr, 0x1'0000'0040U);
    EXPECT_EQ(cpu_record.cpu_level, 64U);
}

TEST_F(CpuGate, RefusesAnAmdProcessorWhoseSseStaysOff) {
    install_processor("AuthenticAMD", 0xf00);
    machine.msrs[0xc0010015] = 0;
    hide_features(sse2, [] { return true; });
    EXPECT_EQ(cpu_gate(), -1);
    EXPECT_EQ(pc.printed, lacks("sse2"));
}

TEST_F(CpuGate, SwitchesOnCx8OfACentaurProcessor) {
    install_processor("CentaurHauls", 0x660);
    machine.msrs[0x1107] = 0x1'0000'0001;
    hide_features(cx8, [] { return true; });
    EXPECT_EQ(cpu_probe(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(machine.msrs[0x1107], 0x1'0000'0083U);
}

TEST_F(CpuGate, LooksBehindTheFeatureMaskOfATransmetaProcessorAndPutsItBack) {
    install_processor("GenuineTMx86", 0x540);
    u64& mask = machine.msrs[0x80860004] = 0x7'0000'0001;
    hide_features(pae | cmov, [&] { return mask != 0x7'ffff'ffff; });
    EXPECT_EQ(cpu_gate(), 0);
    EXPECT_EQ(mask, 0x7'0000'0001U);
}

using MemoryProbe = setup_test;

TEST_F(MemoryProbe, KeepsAsMuchOfTheAddressMapAsCanBeTrusted) {
    const struct {
        const char* name;
        bios_service on_fourth_call;
        usize entries, calls;
    } cases[] = {
        {"last entry", [](auto& reply) { reply.ebx = 0; }, 4, 4},
        {"carry", [](auto& reply) { reply.eflags |= flags_carry, reply.eax = 0x8600; }, 3, 4},
        {"signature lost", [](auto& reply) { reply.eax = 0xe820; }, 0, 4},
        {"no end", [](auto&) {}, 128, 128},
    };
    for (const auto& [name, on_fourth_call, entries, calls] : cases) {
        SCOPED_TRACE(name);
        reset_pc();
        serve(0x15, 0xe820, [&](bios_register_block& registers) {
            EXPECT_EQ(registers.edx, signature32("PAMS"));
            EXPECT_EQ(registers.ecx, 20U);
            const u32 index = registers.ebx >> 20;
            real_memory<memory_map_entry>(registers.es, registers.di) = {index * gib, mib, address_range(index)};
            registers.eax = registers.edx;
            registers.ebx += 1 << 20;
            registers.ecx = registers.edx = registers.edi = 0xdead;
            if (index == 3)
                on_fourth_call(registers);
        });
        memory_probe();
        EXPECT_EQ(pc.calls.size(), calls + 2);
        ASSERT_EQ(setup_record.memory_map_count, entries);
        for (usize i = 0; i < entries; ++i) {
            EXPECT_EQ(u64{setup_record.memory_map[i].start_address}, i * gib);
            EXPECT_EQ(u32(setup_record.memory_map[i].range_type), i);
        }
    }
}

TEST_F(MemoryProbe, AsksTheTwoOlderFunctionsToo) {
    const struct {
        u16 ax, bx, cx, dx;
        u32 flags, expected_kib;
    } cases[] = {
        {0x3c00, 0x100, 0, 0, 0, 0x7c00}, {1, 2, 0x3c00, 0xbeff, 0, 0x2ffbc0}, {0x3800, 0x100, 0, 0, 0, 0x3800},
        {0x3c00, 0x100, 0, 5, 0, 0},      {0x3c01, 0x100, 0, 0, 0, 0},         {0x3c00, 0x100, 0, 0, flags_carry, 0},
    };
    for (const auto& answer : cases) {
        reset_pc();
        serve(0x15, 0xe801, [&](bios_register_block& reply) {
            reply.eax = reply.ebx = reply.ecx = reply.edx = 0xdead0000;
            reply.ax = answer.ax, reply.bx = answer.bx, reply.cx = answer.cx, reply.dx = answer.dx;
            reply.eflags = answer.flags;
        });
        serve(0x15, 0x8800, [](bios_register_block& reply) { reply.ax = 0xfc00, reply.eflags = flags_carry; });
        memory_probe();
        EXPECT_EQ(setup_record.alternate_memory_kib, answer.expected_kib);
        EXPECT_EQ(u16{setup_record.display_info.extended_memory_kib}, 0xfc00);
        EXPECT_EQ(setup_record.memory_map_count, 0);
    }
}

struct fake_disk {
    bool extensions = true, geometry = true, bootable = true;
    u16 bytes_per_sector = 512;
};

class DiskProbe : public setup_test {
protected:
    // Drive 0x80 first; each one's signature is 0xd15c0000 and its number. The heap is opened as the setup program
    // opens it, below the stack.
    void attach(const std::vector<fake_disk>& disks, u16 heap_end_offset = 0xfe00, u32 stack_pointer = 0xff80) {
        reset_pc();
        pc.stack_pointer = stack_pointer;
        setup_record.header_copy.load_options = heap_end_valid_bit;
        setup_record.header_copy.setup_heap_end_offset = heap_end_offset;
        open_heap(heap_end_offset);
        using service = bool (*)(const fake_disk&, bios_register_block&);
        for (const auto& [function, answer] : std::map<u16, service>{
                 {0x4100, check_extensions}, {0x4800, get_parameters}, {0x0800, get_geometry}, {0x0201, read_sector}})
            serve(0x13, function, [disks, answer](bios_register_block& registers) {
                const usize index = registers.dl - 0x80;
                if (index >= disks.size() || !answer(disks[index], registers))
                    registers.eflags |= flags_carry;
            });
    }

    static bool check_extensions(const fake_disk& disk, bios_register_block& registers) {
        if (disk.extensions && registers.bx == 0x55aa)
            registers.ah = 0x30, registers.bx = 0xaa55, registers.cx = 5, registers.dx = 0;
        return true;
    }

    static bool get_parameters(const fake_disk& disk, bios_register_block& registers) {
        u8* const block = &real_memory<u8>(registers.ds, registers.si);
        EXPECT_EQ(load_unaligned<u16>(block), 74);
        store_unaligned(block + 0x18, disk.bytes_per_sector);
        block[73] = registers.dl;
        return true;
    }

    static bool get_geometry(const fake_disk& disk, bios_register_block& registers) {
        EXPECT_EQ(registers.es | registers.di, 0);
        registers.cx = 0x34bf, registers.dx = 0xfe02;
        return disk.geometry;
    }

    static bool read_sector(const fake_disk& disk, bios_register_block& registers) {
        const u32 address = registers.es * 16 + registers.bx;
        EXPECT_EQ(registers.cx << 8 | registers.dh, 0x100);
        EXPECT_EQ(address, align_up(setup_segment * 16 + fake_heap_start, disk.bytes_per_sector));
        store_unaligned<u32>(real_memory(address + 0x1b8), 0xd15c0000 | registers.dl);
        if (disk.bootable)
            store_unaligned<u16>(real_memory(address + 0x1fe), 0xaa55);
        return true;
    }

    static std::span<const u32> signatures() {
        return {setup_record.disk_signatures, setup_record.disk_signature_count};
    }
};

TEST_F(DiskProbe, RecordsDrivesWithExtensionsAndTheSignaturesOfAll) {
    attach({{},
            {.extensions = false, .bootable = false},
            {.geometry = false, .bytes_per_sector = 4096},
            {.bootable = false}});
    edd_probe();

    ASSERT_EQ(setup_record.disk_record_count, 3);
    const auto fields = [](const disk_record& disk) {
        return std::vector<int>{disk.drive_number,        disk.extension_version, disk.extension_support_bits,
                                disk.chs_max_cylinder,    disk.chs_max_head,      disk.chs_sectors_per_track,
                                disk.drive_parameters[73]};
    };
    EXPECT_THAT(fields(setup_record.disk_records[0]), ElementsAre(0x80, 0x30, 5, 0x234, 0xfe, 63, 0x80));
    EXPECT_THAT(fields(setup_record.disk_records[1]), ElementsAre(0x82, 0x30, 5, 0, 0, 0, 0x82));
    EXPECT_THAT(signatures(), ElementsAre(0xd15c0080, 0xd15c0081, 0xd15c0082));
    EXPECT_EQ(setup_record.disk_signatures[3], 0xd15c0083);
    EXPECT_EQ(setup_record.disk_signatures[4], 0U);
    EXPECT_EQ(pc.printed, ""); // there is no command line
}

TEST_F(DiskProbe, StopsAtSixRecordsAndSixteenSignatures) {
    attach(std::vector<fake_disk>(17));
    edd_probe();
    EXPECT_EQ(setup_record.disk_record_count, 6);
    EXPECT_EQ(setup_record.disk_signature_count, 16);
    EXPECT_THAT(setup_record.unused_eec, Each(0));
}

TEST_F(DiskProbe, GoesAsFarAsTheCommandLineAllows) {
    const std::string announcement = "Probing EDD (edd=off to disable)... ok\r\n";
    const struct {
        const char* command_line;
        u32 address;
        int records, signatures;
        std::string printed;
    } cases[] = {
        {"edd=off edd=on", 0x30000, 1, 1, announcement},
        {"edd=skipmbr", 0x30000, 1, 0, announcement},
        {"edd=skip quiet", 0x30000, 1, 0, ""},
        {"edd=off", 0x30000, 0, 0, ""},
        {"edd=off", 0x100000, 1, 1, ""},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.command_line);
        attach({{}});
        give_command_line(expected.command_line, expected.address);
        edd_probe();
        EXPECT_EQ(setup_record.disk_record_count, expected.records);
        EXPECT_EQ(setup_record.disk_signature_count, expected.signatures);
        EXPECT_EQ(pc.printed, expected.printed);
        EXPECT_EQ(pc.calls.empty(), expected.records == 0);
    }
}

// The 512-byte buffer lies at 0x58c0, the 4096-byte one at 0x5cc0, and the heap ends 0x200 above the loader's word.
TEST_F(DiskProbe, ReadsASectorOnlyIntoTheHeap) {
    const struct {
        const char* name;
        u16 bytes_per_sector, heap_end_offset;
        u32 stack_pointer;
        bool read;
    } cases[] = {
        {"heap ends with the buffer", 512, 0x58c0, 0xff80, true},
        {"heap one byte short", 512, 0x58bf, 0xff80, false},
        {"stack ends above the buffer", 4096, 0xfc00, 0x70c0, true},
        {"stack reaches into the buffer", 4096, 0xfc00, 0x7000, false},
        {"sector smaller than a boot record", 256, 0xfc00, 0xff80, false},
    };
    for (const auto& [name, bytes_per_sector, heap_end_offset, stack_pointer, read] : cases) {
        SCOPED_TRACE(name);
        attach({{.bytes_per_sector = bytes_per_sector}}, heap_end_offset, stack_pointer);
        edd_probe();
        EXPECT_EQ(setup_record.disk_signatures[0], read ? 0xd15c0080 : 0);
    }

    // As a loader without the heap's word leaves it.
    attach({{}});
    setup_record.header_copy.load_options = 0;
    setup_heap_end = setup_heap_start;
    edd_probe();
    EXPECT_THAT(signatures(), IsEmpty());
}

} // namespace
} // namespace korva::test
