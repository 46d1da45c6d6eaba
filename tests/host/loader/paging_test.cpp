// The identity map, its page-fault handler, the interrupt table and the paging-level switch.
#include "cc_guest/hooks.hpp"
#include "loader/identity_map.hpp"
#include "loader/image_layout.hpp"
#include "loader/page_fault.hpp"
#include "loader/paging_levels.hpp"
#include "loader/vectors.hpp"
#include "tests/support/fake_machine/machine_fixture.hpp"
#include "tests/support/fake_machine/page_walk.hpp"
#include "tests/support/fake_machine/processor_features.hpp"

#include <cstring>
#include <set>

namespace korva::test {
namespace {

using testing::ElementsAre;

// Lends the mapping code its page allocator and keeps the set of pages that are out. `pages` and
// `page_limit` must stay declared before `top`, whose initializer already calls take().
class PageTables : public machine_test {
protected:
    static u64 take(void* context) {
        auto& test = *static_cast<PageTables*>(context);
        // Returns 0 at the limit, which is how a test makes the mapping code run out of memory.
        return test.pages.size() < test.page_limit ? *test.pages.insert(new_page()).first : 0;
    }

    static void give_back(u64 page, void* context) {
        auto& test = *static_cast<PageTables*>(context);
        EXPECT_EQ(test.pages.erase(page), 1U);
        // Each page may come back only once, and the top table must be the last, after all that
        // hang below it.
        EXPECT_EQ(page == test.top, test.pages.empty());
    }

    std::set<u64> pages;
    usize page_limit = 100;
    u64 top = take(this);
    mapping_parameters params{take, give_back, this, 0x1e3, 0, false, 0};
};

TEST_F(PageTables, MapAcrossEveryBoundaryAtBothDepthsAndGiveEveryPageBack) {
    for (const unsigned levels : {4, 5}) {
        // The first address of the top table's entry 1, so the range needs two tables at each
        // lower level: 1 + 2 * 2 = 5 pages with four levels, 7 with five. One small page on either
        // side grows to a whole 2 MiB leaf.
        const u64 boundary = levels == 5 ? bit(48) : bit(39);
        use_paging_levels(levels);

        ASSERT_EQ(kernel_ident_mapping_init(&params, top, boundary - 0x1000, boundary + 0x1000), 0);
        EXPECT_EQ(pages.size(), 1 + 2 * (levels - 2));
        for (const u64 address : {boundary - 2 * mib, boundary})
            EXPECT_EQ(leaf_for(top, address, levels), address | 0x1e3);
        for (const u64 address : {boundary - 4 * mib, boundary + 2 * mib})
            EXPECT_EQ(leaf_for(top, address, levels), 0U);
        EXPECT_EQ(pointer_at<u64>(top)[1] & ~entry_address_bits, bit(58) | 0x63);

        ident_tables_release(&params, top);
        EXPECT_THAT(pages, testing::IsEmpty());
        // The release gave the top table back too, so the next depth needs a new one.
        top = take(this);
    }
}

// The first call maps the gigabyte at 1 GiB with one large leaf and 2 MiB on either side with
// small ones. The second covers 0 to 3 GiB with other flags, and only what was still unmapped may
// take them. Addresses looked up are 8 GiB higher than those mapped.
TEST_F(PageTables, UseGigabyteLeavesOnlyForWholeGigabytesAndKeepWhatIsMapped) {
    params.allow_1g_entries = true;
    params.address_offset = 8 * gib;
    ASSERT_EQ(kernel_ident_mapping_init(&params, top, gib - 2 * mib, 2 * gib + 2 * mib), 0);
    params.large_entry_flags = 0x81;
    ASSERT_EQ(kernel_ident_mapping_init(&params, top, 0, 3 * gib), 0);

    EXPECT_EQ(leaf_for(top, 8 * gib), 0x81U);
    EXPECT_EQ(leaf_for(top, 9 * gib - 1), (gib - 2 * mib) | 0x1e3);
    EXPECT_EQ(leaf_for(top, 9 * gib + 6 * mib), gib | 0x1e3);
    EXPECT_EQ(leaf_for(top, 10 * gib), 2 * gib | 0x1e3);
    // The top table, one level-3 table, and directories for gigabytes 0 and 2; the large leaf
    // needs none.
    EXPECT_EQ(pages.size(), 4U);

    // One more page is allowed, but 608 GiB lies under a new top entry and needs a level-3 table
    // and a directory. The result is -12, out of memory.
    page_limit = 5;
    EXPECT_EQ(kernel_ident_mapping_init(&params, top, 600 * gib, 600 * gib + 1), -12);
    EXPECT_EQ(leaf_for(top, 608 * gib), 0U);
}

class IdentityMap : public machine_test {
protected:
    IdentityMap() {
        attach_console();
        machine.cr3 = new_page();
        // Filling the pool with ones shows up a table that is used without being cleared first.
        std::memset(head_table_pool, 0xff, head_table_pool_size);
    }

    static bool halts_on_fault(u64 address, u64 error_code) {
        machine.cr2 = address;
        saved_register_frame frame{};
        // The offset 0x1234 from `_head` is what the fault report must print, wherever the image
        // lies.
        frame.rip = address_of(_head) + 0x1234;
        return halts([&] { on_page_fault_early(&frame, error_code); });
    }

    boot_parameters& record = make_record();
};

TEST_F(IdentityMap, ReplacesALoadersTablesAndMapsTheRestOnDemand) {
    // The 2048 bytes of a command line from here end on the byte at 6 MiB, so the leaves at both 4
    // and 6 MiB are needed. The node's 4 MiB payload likewise runs past 104 MiB because of its
    // header.
    record.header_copy.command_line_address_low = 6 * mib - 0x7ff;
    auto* node = new (add_ram(100 * mib, page_size)) boot_data_node{0, 6, 4 * mib};
    append_node(record, node);
    // At the moment the new tables are loaded the node must still be unmapped; its page is added
    // afterwards, before it is read.
    machine.on_cr3_write = [] { EXPECT_EQ(leaf_for(machine.cr3, 100 * mib), 0U) << "a node was read too early"; };
    ident_map_setup(&record);

    EXPECT_EQ(machine.cr3, address_of(head_table_pool));
    for (const u64 address :
         {address_of(_head), address_of(image_end) - 1, address_of(&record), 4 * mib, 6 * mib, 104 * mib})
        EXPECT_EQ(leaf_for(machine.cr3, address), align_down(address, 2 * mib) | 0x1e3) << std::hex << address;

    EXPECT_EQ(leaf_for(machine.cr3, 106 * mib), 0U);
    // A write to an unmapped address is cured by mapping the one 2 MiB leaf around it, so 106 MiB
    // appears and 108 does not.
    EXPECT_FALSE(halts_on_fault(107 * mib, 2));
    EXPECT_EQ(leaf_for(machine.cr3, 106 * mib), 106 * mib | 0x1e3);
    EXPECT_EQ(leaf_for(machine.cr3, 108 * mib), 0U);
}

// CR3 already points into the pool, so the set-up must extend these tables and not start afresh.
// The leaf at 100 GiB, entry 100 of the second page, is the mark that they survived.
TEST_F(IdentityMap, KeepsTheEntrysOwnTablesAndHaltsWhenThePoolRunsOut) {
    std::memset(head_table_pool, 0, entry_tables_size);
    auto* level4 = reinterpret_cast<u64*>(head_table_pool);
    level4[0] = (address_of(level4) + page_size) | 7;
    level4[512 + 100] = 100 * gib | 0x83;
    machine.cr3 = address_of(level4);
    ident_map_setup(&record);
    EXPECT_EQ(leaf_for(machine.cr3, 100 * gib), 100 * gib | 0x83);

    u64 directories = 0;
    // Each fault lies in a gigabyte not used before and costs one directory. All stay below 512
    // GiB and share a level-3 table, so no other page is taken.
    while (!halts_on_fault((200 + directories) * gib, 0))
        ++directories;
    EXPECT_EQ(directories, 24U); // 26 pages, less the two gigabytes that the set-up mapped
    EXPECT_EQ(console_text(), as_fatal("Error: kernel_ident_mapping_init() failed\n"));
}

TEST_F(IdentityMap, ReportsFaultsThatMappingCannotCure) {
    ident_map_setup(&record);
    // Code 5 has the present and user bits set. CR2 is reported rounded down to 2 MiB, so
    // 0x12345678 becomes 0x12200000.
    EXPECT_TRUE(halts_on_fault(0x12345678, 5));
    EXPECT_EQ(console_text(), "Unexpected page-fault:\nError Code: 0000000000000005\nCR2: 0x0000000012200000\n"
                              "RIP relative to _head: 0x0000000000001234\n" +
                                  as_fatal("Stopping.\n"));
    // Bits 0, 2 and 3, for a present page, user mode and a reserved bit, each halt by themselves;
    // codes 0 and 2 are left to be cured by mapping.
    for (const u64 error_code : {1, 4, 8})
        EXPECT_TRUE(halts_on_fault(0x12345678, error_code));
}

using Vectors = machine_test;

TEST_F(Vectors, ServeVcAfterTheCopyOnlyUnderSevEs) {
    // A gate takes 16 bytes, and its byte 5 is 0x8f for a present trap gate.
    const auto present_gates = [] {
        std::vector<unsigned> vectors;
        for (unsigned vector = 0; vector * 16 < machine.interrupt_table.limit; ++vector)
            if (pointer_at(machine.interrupt_table.base)[vector * 16 + 5] == 0x8f)
                vectors.push_back(vector);
        return vectors;
    };
    vectors_install_early();
    EXPECT_THAT(present_gates(), ElementsAre(29));
    // The later table serves vectors 2 and 14, the NMI and the page fault, and must take the early
    // gate 29 out again. Status 3 includes bit 1, SEV-ES, and brings it back.
    vectors_install_boot();
    EXPECT_THAT(present_gates(), ElementsAre(2, 14));
    encryption_status = 3;
    vectors_install_boot();
    EXPECT_THAT(present_gates(), ElementsAre(2, 14, 29));
}

using LevelSwitch = machine_test;

// Two pages are borrowed below the lower of the two BIOS values, rounded down: 600 KiB is 0x96000
// and gives 0x94000, and segment 0x8010 gives 0x80000 and then 0x7e000. Values that are too low,
// as 100 KiB with 0x1000, yield 0x9d000. Under EFI those words are ignored and the map counts: RAM
// up to 0x50800 gives 0x4e000, while the entry at 0x60000 has only one whole page.
TEST_F(LevelSwitch, BorrowsLowMemoryBelowTheFirmwareAndGivesItBack) {
    using enum address_range;
    const struct {
        u16 base_kib, ebda_segment;
        bool efi;
        std::vector<memory_map_entry> map;
        u64 area;
    } cases[] = {
        {639, 0x9fc0, false, {}, 0x9d000},
        {600, 0x9fc0, false, {}, 0x94000},
        {639, 0x8010, false, {}, 0x7e000},
        {100, 0x1000, false, {}, 0x9d000},
        {600, 0x8000, true, {}, 0x9d000},
        {0,
         0,
         true,
         {{0, 0x50800, AddressRangeMemory},
          {0x60000, 0x1fff, AddressRangeMemory},
          {0x70000, 0x10000, AddressRangeReserved},
          {mib, gib, AddressRangeMemory}},
         0x4e000},
        {0, 0, true, {{0x30000, 0x10000, AddressRangeMemory}, {0, 0x1000, AddressRangeMemory}}, 0x9d000},
    };
    for (const auto& [base_kib, ebda_segment, efi, map, area] : cases) {
        reset_machine();
        offer_five_levels();
        boot_parameters& record = make_record();
        set_command_line(record, "");
        record.firmware_info.loader_signature = efi ? loader_signature_efi32 : 0;
        for (const memory_map_entry& entry : map)
            record.memory_map[record.memory_map_count++] = entry;
        std::memset(hw::low_memory(0), 0x5a, mib);
        store_unaligned(hw::low_memory(0x413), base_kib);
        store_unaligned(hw::low_memory(0x40e), ebda_segment);
        // Copied after the BIOS words are stored, so the comparison at the end covers the whole
        // first megabyte, borrowed pages included.
        const std::vector<u8> before(hw::low_memory(0), hw::low_memory(mib));

        const u64 level4 = machine.cr3, table_page = new_page();
        // Runs while the trampoline is in place. The word at 0x60 must hold an address inside this
        // very copy, 0x1d from its start, so it has to be set anew for each area.
        machine.on_level_switch = [](u64 code) {
            EXPECT_EQ(load_unaligned<u16>(pointer_at(code + 0x66)), 0x60);
            EXPECT_EQ(load_unaligned<u32>(pointer_at(code + 0x60)), low_half(code + 0x1d));
        };
        switch_paging_levels(&record, table_page);

        EXPECT_EQ(level_switch_trampoline_base, area);
        EXPECT_EQ(machine.cr3, table_page);
        // Going up, the old level-4 table becomes the first entry of the new top table, and the
        // other entries stay empty.
        EXPECT_EQ(pointer_at<u64>(table_page)[0], level4 | 0x67);
        EXPECT_EQ(pointer_at<u64>(table_page)[1], 0U);
        EXPECT_EQ(std::memcmp(before.data(), hw::low_memory(0), mib), 0);
    }
}

// Here the record has no command line at all, unlike the empty one above, and the switch goes from
// five levels to four.
TEST_F(LevelSwitch, GoesDownWithoutACommandLineAndStripsTheEncryptionBit) {
    offer_five_levels();
    encryption_mask = bit(51);
    const u64 level5 = new_page(), level4 = new_page(), table_page = new_page();
    // The entry carries bit 51 beside the address. Unless it is stripped, the level-4 table cannot
    // be found, and the mark 0x1234 in its last entry would not reach `table_page`.
    pointer_at<u64>(level5)[0] = level4 | encryption_mask | 0x63;
    pointer_at<u64>(level4)[511] = 0x1234;
    machine.cr3 = level5 | encryption_mask;
    machine.cr4 = cr4_la57;

    switch_paging_levels(&make_record(), table_page);
    EXPECT_EQ(machine.cr4, 0U);
    EXPECT_EQ(five_level_paging, 0U);
    EXPECT_EQ(pointer_at<u64>(table_page)[511], 0x1234U);
}

} // namespace
} // namespace korva::test
