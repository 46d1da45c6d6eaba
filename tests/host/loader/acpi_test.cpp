/*
 * Tests how the loader finds the ACPI root pointer and reads memory ranges from the SRAT. The
 * tables are built in the fake machine and reached through the boot record, the EFI tables, the
 * command line or the BIOS areas. locate_rsdp() gives the root's address, or 0 when there is none,
 * and scan_srat_fixed_ranges() follows a root, fills `fixed_memory_ranges` and returns their
 * count. Both depend on the shared `record`, so its fields must be set before each call.
 */
#include "loader/acpi.hpp"
#include "runtime/efi_records.hpp"
#include "tests/support/fake_machine/acpi_tables.hpp"
#include "tests/support/fake_machine/machine_fixture.hpp"

namespace korva::test {
namespace {

class Acpi : public machine_test {
protected:
    Acpi() { attach_console(); }

    static void put_in_low_memory(u32 address, const table_bytes& table) {
        std::ranges::copy(table, hw::low_memory(address));
    }

    boot_parameters& record = make_record();
};

TEST_F(Acpi, ScansTheBiosAreasForARootPointerWithGoodChecksums) {
    EXPECT_EQ(locate_rsdp(), 0U);

    // Revision 0 sums only the first 20 bytes, so a change at byte 32 spoils `extended` but not
    // `old`. Byte 16 spoils `bad`. The good copy at 0xe0088 is not on a 16-byte boundary and is
    // passed over, which leaves the one at 0xfffc0.
    table_bytes old = make_rsdp(0, 1, 2), extended = make_rsdp(2, 1, 2), bad = make_rsdp(0, 1, 2);
    ++old[32]; // beyond what revision 0 sums
    ++extended[32];
    ++bad[16];
    put_in_low_memory(0xe0000, bad);
    put_in_low_memory(0xe0040, extended);
    put_in_low_memory(0xe0088, old);
    put_in_low_memory(0xfffc0, old);
    EXPECT_EQ(locate_rsdp(), 0xfffc0U);

    // The word at 0x40e is a segment: 0x9fc0 means 0x9fc00. Once a good root lies in that area, it
    // goes before the one in the BIOS range.
    store_unaligned<u16>(hw::low_memory(0x40e), 0x9fc0);
    EXPECT_EQ(locate_rsdp(), 0xfffc0U);
    put_in_low_memory(0x9fff0 - 0x20, make_rsdp(2, 1, 2));
    EXPECT_EQ(locate_rsdp(), 0x9ffd0U);

    // An address in the record is returned as it stands, though no root pointer was put there.
    record.rsdp_address = 0x1234;
    EXPECT_EQ(locate_rsdp(), 0x1234U);
}

// With an EFI signature, a missing system table or configuration table halts, even though the BIOS
// area holds a good root. A configuration table without entries does fall back to it.
TEST_F(Acpi, AsksEfiFirstAndHaltsWhenItsTablesAreMissing) {
    put_in_low_memory(0xf0000, make_rsdp(0, 1, 0));
    record.firmware_info.loader_signature = loader_signature_efi64;
    EXPECT_TRUE(halts(locate_rsdp));
    auto& system_table = make_low<efi::system_table<u64>>();
    record.firmware_info.system_table_low = low_half(address_of(&system_table));
    EXPECT_TRUE(halts(locate_rsdp));
    EXPECT_EQ(console_text(), as_fatal("EFI support advertised, but unable to locate system table.") +
                                  as_fatal("EFI config table not found."));

    const efi::configuration_table<u64> tables[] = {{efi::make_guid("eb9d2d30-2d88-11d3-9a16-0090273fc14d"), 10},
                                                    {efi::make_guid("8868e871-e4f1-11d3-bc22-0080c73c8881"), 20}};
    system_table.configuration_table = address_of(tables);
    // The entry count grows from 0 to 2: first the BIOS root, then the first GUID's address, then
    // the second GUID's, which is preferred.
    for (const u64 expected : {0xf0000, 10, 20}) {
        EXPECT_EQ(locate_rsdp(), expected);
        ++system_table.number_of_table_entries;
    }
}

// Two of six entries stay. Flags 3 include bit 1, hot-pluggable, and a length of 0 or an entry cut
// to 20 bytes is dropped too. Flags 0 do not keep a range out, so 4 GiB comes second.
TEST_F(Acpi, ListsOnlyMemoryThatCannotBeUnplugged) {
    table_bytes processor(16);
    processor[1] = 16;
    table_bytes cut_short = memory_affinity(9 * gib, gib, 1);
    cut_short.resize(20);
    record.rsdp_address = make_acpi_root({processor, memory_affinity(0, gib, 1), memory_affinity(gib, gib, 3),
                                          memory_affinity(2 * gib, 0, 1), memory_affinity(4 * gib, mib, 0), cut_short});
    ASSERT_EQ(scan_srat_fixed_ranges(), 2);
    EXPECT_EQ(fixed_memory_ranges[1].base, 4 * gib);
    EXPECT_EQ(fixed_memory_ranges[1].length, mib);
}

TEST_F(Acpi, DropsAnSratThatIsBrokenOrTooLong) {
    const auto count_for = [this](const std::vector<table_bytes>& subtables) {
        record.rsdp_address = make_acpi_root(subtables);
        return scan_srat_fixed_ranges();
    };
    const table_bytes range = memory_affinity(0, gib, 1);
    // Sixteen zero bytes give a subtable of length 0, which would never let the walk advance; the
    // good range before it is dropped as well.
    EXPECT_EQ(count_for({range, table_bytes(16)}), 0);
    EXPECT_EQ(count_for(std::vector(2047, range)), 2047);
    EXPECT_EQ(count_for(std::vector(2048, range)), 0);
}

TEST_F(Acpi, TheCommandLineChoosesTheRoot) {
    // The RSDT leads to one range, the XSDT to two, and another root pointer to three.
    const auto srat = [](usize ranges) { return make_srat(std::vector(ranges, memory_affinity(0, gib, 1))); };
    record.rsdp_address = place_table(make_rsdp(2, make_root_table<u32>(srat(1)), make_root_table<u64>(srat(2))));
    // Revision 0 has no XSDT, so the address 0xdead0000 must not be followed.
    const u64 old_root = place_table(make_rsdp(0, make_root_table<u32>(srat(3)), 0xdead0000));
    const std::string other = testing::PrintToString(pointer_at<void>(old_root));

    // The count tells which root was used. `acpi=offer` must not pass for `acpi=off`. Ten extra
    // zeros still fit, while the eleventh makes the value too long and causes the only warning; a
    // trailing `z` spoils the number silently. Both fall back to the record's root.
    const std::pair<std::string, int> cases[] = {
        {"", 2},
        {"acpi=rsdt", 1},
        {"acpi=offer", 2},
        {"acpi_rsdp=" + other, 3},
        {"acpi_rsdp=" + std::string(10, '0') + other.substr(2), 3},
        {"acpi_rsdp=" + other + " acpi=off", 0},
        {"acpi_rsdp=" + other + "z", 2},
        {"acpi_rsdp=" + std::string(11, '0') + other.substr(2), 2},
    };
    for (const auto& [line, count] : cases) {
        set_command_line(record, line);
        EXPECT_EQ(scan_srat_fixed_ranges(), count) << line;
    }
    EXPECT_EQ(console_text(), as_warning("acpi_rsdp= value too long; ignoring"));
}

} // namespace
} // namespace korva::test
