// The random placement, and the entropy that drives it.
#include "loader/entropy.hpp"
#include "loader/paging_levels.hpp"
#include "loader/placement.hpp"
#include "loader/placement_slots.hpp"
#include "loader/scratch_heap.hpp"
#include "runtime/efi_records.hpp"
#include "tests/support/fake_machine/acpi_tables.hpp"
#include "tests/support/fake_machine/machine_fixture.hpp"
#include "tests/support/fake_machine/processor_features.hpp"

#include <set>

namespace korva::test {
namespace {

// The placement goes on after either warning: the caller's physical address is kept, and the load
// option that marks a randomised kernel is still set.
const std::string no_region = as_warning("Physical KASLR disabled: no suitable memory region!");
const std::string invalid_address = as_warning("Invalid physical address chosen!\n");

// The first and last slot of each unbroken run, in MiB.
using runs = std::vector<std::pair<u64, u64>>;

// Walks the slots in the order they were stored. Slots lie 2 MiB apart, so a slot extends the
// current run only if it is exactly 2 MiB above the last one: 16, 18 and 22 become {16, 18} and
// {22, 22}. Because nothing is sorted, the expected lists also fix the order in which regions are
// visited.
runs collected_runs() {
    runs found;
    for (u64 i = 0; i < slot_total; ++i) {
        const u64 slot = slot_address(i) / mib;
        if (found.empty() || found.back().second + 2 != slot)
            found.emplace_back(slot, slot);
        found.back().second = slot;
    }
    return found;
}

// A 64 MiB kernel, and a working area that takes up nothing.
class Placement : public machine_test {
protected:
    Placement() { start(); }

    // Can be called again for each case. The record is made anew here, so ranges, nodes and header
    // fields have to be added afterwards.
    void start(const std::string& command_line = "") {
        reset_machine();
        attach_console();
        offer_time_stamp();
        scratch_heap_set_bounds();
        record = &make_record();
        set_command_line(*record, command_line);
        // 16 MiB is the lowest address the search may use, and also the value that must survive
        // when no slot is found.
        output = virtual_base = 16 * mib;
    }

    // The current output goes in as the kernel's present address and comes back as the chosen one,
    // so a second call without start() in between would search from a different address.
    runs place() {
        choose_kernel_placement(output, 0, &output, 64 * mib, &virtual_base);
        return collected_runs();
    }

    void set_efi_map(std::initializer_list<efi::memory_descriptor> descriptors) {
        // Wider than an EFI descriptor, so the map is read correctly only by stepping with the
        // stride given in the record, not with the size of the structure.
        constexpr u32 stride = 56;
        auto* map = static_cast<u8*>(allocate_low(descriptors.size() * stride));
        record->firmware_info = {loader_signature_efi64, 0, stride, 1, low_half(address_of(map)), 0, 0, 0};
        for (const efi::memory_descriptor& descriptor : descriptors) {
            // The byte count starts at 0 and doubles as the write offset, so it ends as 56 times
            // the number of descriptors.
            store_unaligned(map + record->firmware_info.map_total_bytes, descriptor);
            record->firmware_info.map_total_bytes += stride;
        }
    }

    boot_parameters* record;
    u64 output, virtual_base;
};

// Usable memory ends at 512 MiB, so the last slot without options is 512 - 64 = 448. An excluded
// block ends a run 64 MiB before its start, and the next run begins at the first 2 MiB boundary
// after its end: 1M$100M gives 100 - 64 = 36, then 101 rounded up to 102.
TEST_F(Placement, FollowsTheMemoryOptions) {
    const runs all = {{16, 448}};
    // Four exclusions can be held, counted over all memmap options together; one more item of
    // whatever form leaves no slot. Among several limits the smallest wins, while mem=0 or a lone
    // -- ends the reading. mem=80M leaves exactly one slot, as 16 + 64 = 80, and 79M leaves none.
    const struct {
        const char* command_line;
        runs expected;
        std::string warnings = "";
    } cases[] = {
        {"memmap=1M$100M", {{16, 36}, {102, 448}}},
        {"memmap=1M#100M,0x1000!300M", {{16, 36}, {102, 236}, {302, 448}}},
        {"memmap=16E$256M", {{16, 192}}},
        {"memmap=0$100M", all},
        {"memmap=256M", {{16, 192}}},
        {"memmap=256M%x", {{16, 192}}},
        {"memmap=256M$0", {{16, 192}}},
        {"memmap=64M@100M memmap", all},
        {"memmap=exactmap,1M$100M memmap=xyz,256M", all},
        {"memmap=1$8G,1$9G,1$10G,1$400M", {{16, 336}, {402, 448}}},
        {"memmap=1$8G,1$9G,1$10G,1$11G,1@1", {}, no_region},
        {"memmap=1$8G,1$9G memmap=1$10G,1$11G memmap=1G", {}, no_region},
        {"  mem=nopentium \"mem=256M\" mem=1G", {{16, 192}}},
        {"mem=0 mem=256M", all},
        {"-- mem=256M", all},
        {"mem=80M", {{16, 16}}},
        {"mem=79M", {}, no_region},
        {"memmap=512M$1", {}, invalid_address + no_region},
    };
    for (const auto& [command_line, expected, warnings] : cases) {
        SCOPED_TRACE(command_line);
        start(command_line);
        add_memory_range(*record, 0, 512 * mib);
        // This range directly follows the usable one. If its type were not looked at, the runs
        // would continue past 448.
        add_memory_range(*record, 512 * mib, gib, address_range::AddressRangeACPI);
        EXPECT_EQ(place(), expected);
        EXPECT_EQ(console_text(), warnings);
        EXPECT_TRUE(!expected.empty() || output == 16 * mib);
        EXPECT_TRUE(record->header_copy.load_options & placement_randomised_bit);
    }
}

// Memory spans 4096 to 7680 MiB and holds three whole, aligned gigabytes, from 4096 to 7168. With
// 2 MiB cut off at 4 GiB, the first whole gigabyte is 5120 to 6144, so slots stop at 5120 - 64 =
// 5056 and resume at 6144. Asking for nine pages takes all three and leaves the tail from 7168.
TEST_F(Placement, LeavesReservedGigabytePagesWhole) {
    const runs all = {{4096, 7616}};
    // A hugepages count applies only to a 1G size named before it, and a later 2M size ends that.
    // The unreadable count 1x leaves the earlier 2 in force.
    const struct {
        const char* command_line;
        runs expected;
        std::string warnings = "";
    } cases[] = {
        {"hugepagesz=1G hugepages=1 memmap=2M$4G", {{4098, 5056}, {6144, 7616}}},
        {"hugepagesz=1G hugepages=9", {{7168, 7616}}},
        {"hugepages=1 hugepagesz=1G default_hugepages=1", all},
        {"hugepagesz=1G hugepagesz=2M hugepages=1", all},
        {"hugepagesz=1G hugepages=2 hugepagesz=1G hugepages=1x",
         {{6144, 7616}},
         as_warning("Repeatedly set hugeTLB page size of 1G!\n") +
             as_warning("Failed to parse hugepages= boot parameter\n")},
    };
    for (const auto& [command_line, expected, warnings] : cases) {
        start(command_line);
        add_memory_range(*record, 4 * gib, 3 * gib + 512 * mib);
        EXPECT_EQ(place(), expected) << command_line;
        EXPECT_EQ(console_text(), warnings);
    }
}

// The working area covers 16 to 21 MiB, so slots begin at 22. Even a one-byte initrd at 200 costs
// the slots from 138 to 200. The last node names its own type as the inner type and is passed
// over, so no gap appears at 600.
TEST_F(Placement, AvoidsTheWorkingAreaTheInitrdAndIndirectData) {
    add_memory_range(*record, 0, gib);
    record->header_copy.working_area_size = 5 * mib;
    record->header_copy.initrd_address_low = 200 * mib;
    record->header_copy.initrd_length_low = 1;
    add_node(*record, node_type_indirect, indirect_payload{6, 0, 10 * mib, 400 * mib});
    add_node(*record, node_type_indirect, indirect_payload{node_type_indirect, 0, mib, 600 * mib});
    EXPECT_EQ(place(), (runs{{22, 136}, {202, 336}, {410, 960}}));
}

// A present address of 900 MiB does not raise the minimum above 512 MiB. The upper range crosses
// the 64 TiB line by 4 MiB: with four levels the kernel must end at that line, which leaves one
// slot, and five levels allow two more.
TEST_F(Placement, StaysBetweenItsMinimumAndWhatThePagingDepthCanMap) {
    for (const u32 five_levels : {0, 1}) {
        start();
        five_level_paging = five_levels;
        output = 900 * mib;
        add_memory_range(*record, 0, 600 * mib);
        add_memory_range(*record, bit(46) - 64 * mib, 68 * mib);
        const u64 top = bit(26) - 64;
        EXPECT_EQ(place(), (runs{{512, 536}, {top, top + 4 * five_levels}}));
    }
}

// Each descriptor is exactly as large as the kernel and so yields one slot or none. The plain 1
// GiB range is added to show that it is not consulted once an EFI map is present.
TEST_F(Placement, TakesOnlyFreeGeneralMemoryFromAnEfiMapAndPrefersMirrored) {
    using enum efi::memory_type;
    const auto at = [](u64 start_mib, efi::memory_type type, u64 attribute) {
        return efi::memory_descriptor{type, 0, start_mib * mib, 0, 64 * mib / page_size, attribute};
    };
    for (const bool ignore_reservations : {false, true}) {
        start();
        stub_nosoftreserve = ignore_reservations;
        add_memory_range(*record, 0, gib);
        // The region with bit 18 set is held back unless stub_nosoftreserve is true; unaccepted
        // memory counts in both cases.
        set_efi_map({at(100, conventional, 15), at(200, boot_services_data, 0), at(300, conventional, bit(18)),
                     at(400, unaccepted, 0)});
        EXPECT_EQ(place(),
                  (ignore_reservations ? runs{{100, 100}, {300, 300}, {400, 400}} : runs{{100, 100}, {400, 400}}));
    }
    start();
    // One region with bit 16 set is enough to rule out ordinary ones, and since it offers a single
    // slot the chosen address is known.
    set_efi_map({at(100, conventional, 0), at(200, conventional, bit(16))});
    EXPECT_EQ(place(), (runs{{200, 200}}));
    EXPECT_EQ(output, 200 * mib);

    start();
    // A stride of 0 gives no way to step through a map, and no other range has been added, so
    // there must be no slot.
    record->firmware_info = {loader_signature_efi32, 0, 0, 1, 0, 4096, 0, 0};
    EXPECT_EQ(place(), runs{});
}

// The regions are pairs of address and length: 100 to 170 MiB and 300 to 500 MiB. Affinity flag 3
// rules out 200 to 400, so the second pair shrinks to 400 to 500 and ends at slot 436. An empty
// list puts no limit on the search, whereas an oversized one leaves nothing.
TEST_F(Placement, KeepsToTheLoadersRegionsAndToFixedMemory) {
    const u64 regions[] = {100 * mib, 70 * mib, 300 * mib, 200 * mib};
    const std::pair<u64, runs> cases[] = {
        {sizeof regions, {{100, 106}, {400, 436}}}, {0, {{16, 136}, {400, 536}}}, {bit(35), {}}};
    for (const auto& [array_bytes, expected] : cases) {
        start();
        add_memory_range(*record, 0, gib);
        add_node(*record, node_type_placement_regions, placement_regions_payload{{}, address_of(regions), array_bytes});
        record->rsdp_address =
            make_acpi_root({memory_affinity(0, 200 * mib, 1), memory_affinity(200 * mib, 200 * mib, 3),
                            memory_affinity(400 * mib, 200 * mib, 1)});
        EXPECT_EQ(place(), expected) << array_bytes;
    }
}

// Each range holds one slot and stands apart from its neighbours, so it takes up one entry. The
// hundredth begins at 4 + 99 = 103 GiB, and the 28 after it are dropped.
TEST_F(Placement, KeepsTheFirstHundredRuns) {
    for (u64 i = 0; i < 128; ++i)
        add_memory_range(*record, (4 + i) * gib, 64 * mib);
    const runs found = place();
    ASSERT_EQ(found.size(), 100U);
    EXPECT_EQ(found.back().first, 103 * 1024U);
}

// The time stamp is the only input that changes, so the outcome is repeatable. The first range has
// room for two slots and the second for one. The virtual base may go up to 1024 - 1000 = 24 MiB,
// which makes five bases from 16.
TEST_F(Placement, ReachesEverySlotAndEveryVirtualBase) {
    constexpr u64 size = 1000 * mib;
    std::set<u64> outputs, bases;
    for (u64 time = 0; time < 200; ++time) {
        start();
        machine.time_stamp = time;
        add_memory_range(*record, 4 * gib, size + 2 * mib);
        add_memory_range(*record, 8 * gib, size);
        choose_kernel_placement(output, 0, &output, size, &virtual_base);
        outputs.insert(output / mib);
        bases.insert(virtual_base / mib);
    }
    EXPECT_THAT(outputs, testing::ElementsAre(4096, 4098, 8192));
    EXPECT_THAT(bases, testing::ElementsAre(16, 18, 20, 22, 24));
}

TEST_F(Placement, ChangesNothingWithNokaslr) {
    start("no nokaslr");
    add_memory_range(*record, 4 * gib, gib);
    place();
    EXPECT_EQ(output, 16 * mib);
    EXPECT_EQ(virtual_base, 16 * mib);
    EXPECT_EQ(record->header_copy.load_options, 0);
}

// The record's last word is made to cancel the fold, so the result depends on the hardware alone.
class Entropy : public machine_test {
protected:
    // The fold rotates right by 7 and then xors in the next word, first 24 banner words and then
    // the 512 words of the record. Those are taken as zero up to the last, so storing the fold
    // there brings the final result to 0. Anything else written to the record would break this.
    static u64 value_with(bool rdrand, bool tsc, std::deque<std::optional<u64>> random_values) {
        reset_machine();
        u64 fold = 0;
        for (usize i = 0; i < 24 + 512; ++i)
            fold = (fold >> 7 | fold << 57) ^ (i < 24 ? load_unaligned<u64>(build_version_banner + 8 * i) : 0);
        store_unaligned(reinterpret_cast<u8*>(&make_record()) + 4088, fold);

        // Leaf 1 reports RDRAND in bit 30 of ECX and the time stamp counter in bit 4 of EDX.
        machine.cpuid_leaves = {{0, {1, 0, 0, 0}}, {1, {0, 0, u32{rdrand} << 30, u32{tsc} << 4}}};
        machine.random_values = std::move(random_values);
        machine.time_stamp = 6;
        machine.port_reads[0x40] = {0x40, 0x11, 0x22, 0x00, 0x00, 0x01}; // not yet loaded; then 0x100
        return boot_entropy_value("test");
    }
};

TEST_F(Entropy, MixesRdrandAndAClockAndFallsBackOnTheTimer) {
    // The mixed sources are multiplied by 0x5d6008cbf3848dd3, and the two halves of the 128-bit
    // product are added. For the timer count 0x100 the low half is 0x6008cbf3848dd300 and the high
    // half 0x5d.
    constexpr u64 from_timer = 0x6008cbf3848dd300 + 0x5d;
    std::deque<std::optional<u64>> late(9);
    late.emplace_back(bit(63));

    // 7 xor the time stamp 6 is 1, so the multiplier itself comes out.
    EXPECT_EQ(value_with(true, true, {7}), 0x5d6008cbf3848dd3U);
    // Nine failed reads are followed by a good tenth, which is still accepted. One more failure in
    // front, added below, exhausts the tries and brings in the timer.
    EXPECT_EQ(value_with(true, false, late), 0xaeb00465f9c246e9);
    EXPECT_THAT(machine.port_writes, testing::IsEmpty());
    late.emplace_front();
    EXPECT_EQ(value_with(true, false, late), from_timer);
    EXPECT_EQ(value_with(false, false, {7}), from_timer);
    // One read-back command for the status that was not ready, and one for the retry.
    EXPECT_EQ(machine.port_writes, std::vector(2, port_write{0x43, 0xc2}));
}

} // namespace
} // namespace korva::test
