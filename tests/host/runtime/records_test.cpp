// The boot record, the firmware tables that it names, and the CPU feature record.
#include "runtime/cpu_features.hpp"
#include "runtime/efi_tables.hpp"
#include "tests/support/fake_machine/machine_fixture.hpp"

#include <cstring>

namespace korva::test {
namespace {

using BootRecord = machine_test;

TEST_F(BootRecord, IsCutBackToThePreservedRangesOnlyWhenMarkedStale) {
    const std::pair<unsigned, unsigned> kept[] = {{0x000, 0x054}, {0x058, 0x070}, {0x080, 0x0c0},
                                                  {0x13c, 0x140}, {0x1c0, 0x1eb}, {0x1ec, 0x1ed},
                                                  {0x1f1, 0x26c}, {0x290, 0xcd0}, {0xd00, 0xeec}};
    std::vector<u8> expected(4096);
    for (const auto& [start, end] : kept)
        std::fill(&expected[start], &expected[end], 0xff);

    boot_parameters record;
    std::memset(&record, 0xff, sizeof record);
    sanitise_boot_parameters(record);
    EXPECT_EQ(std::vector<u8>(reinterpret_cast<u8*>(&record), reinterpret_cast<u8*>(&record + 1)), expected);

    record.rsdp_address = 1;
    sanitise_boot_parameters(record);
    EXPECT_EQ(record.rsdp_address, 1U);
}

using FirmwareTables = machine_test;

TEST_F(FirmwareTables, AreFoundInTheLayoutOfEitherWordSize) {
    constexpr efi::guid wanted = efi::make_guid("00112233-4455-6677-8899-aabbccddeeff");
    const u8 wanted_bytes[] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    for (const bool wide : {false, true}) {
        boot_parameters& record = make_record();
        const usize entry_size = wide ? 24 : 20;
        auto* entries = static_cast<u8*>(allocate_low(3 * entry_size));
        for (u32 i = 0; i < 3; ++i) {
            std::memcpy(entries + i * entry_size, wanted_bytes, i == 0 ? 15 : 16);
            store_unaligned(entries + i * entry_size + 16, 100 + i);
        }
        auto* system_table = static_cast<u8*>(allocate_low(0x78));
        store_unaligned<u32>(system_table + (wide ? 0x68 : 0x40), 3);
        store_unaligned(system_table + (wide ? 0x70 : 0x44), low_half(address_of(entries)));

        u64 address = 0;
        u32 count = 0;
        std::memcpy(&record.firmware_info.loader_signature, wide ? "EL64" : "EL32", 4);
        EXPECT_EQ(efi_config_table_array(record, &address, &count), -22);
        record.firmware_info.system_table_low = low_half(address_of(system_table));
        ASSERT_EQ(efi_config_table_array(record, &address, &count), 0);
        EXPECT_EQ(efi_table_by_guid(record, address, count, wanted), 101U);
        EXPECT_EQ(efi_table_by_guid(record, address, 1, wanted), 0U);

        // Only the first such node counts, and only on 64-bit firmware.
        boot_data_node& first = add_node(record, node_type_firmware_tables, firmware_tables_payload{{}, 0});
        add_node(record, node_type_firmware_tables, firmware_tables_payload{{}, 0x2000});
        ASSERT_EQ(efi_config_table_array(record, &address, &count), 0);
        EXPECT_EQ(address, address_of(entries));
        first.payload<firmware_tables_payload>().config_table_address = 0x1000;
        ASSERT_EQ(efi_config_table_array(record, &address, &count), 0);
        EXPECT_EQ(address, wide ? 0x1000 : address_of(entries));
        EXPECT_EQ(count, 3U);

        std::memcpy(&record.firmware_info.loader_signature, "EL63", 4);
        EXPECT_EQ(efi_config_table_array(record, &address, &count), -22);
        EXPECT_EQ(efi_table_by_guid(record, address_of(entries), 3, wanted), 0U);
    }
}

using CpuFeatures = machine_test;

TEST_F(CpuFeatures, AreReadOnceOnFirstUse) {
    machine.cr0 = 0x8000003f;
    machine.cpuid_leaves = {{0, {7, signature32("Genu"), signature32("ntel"), signature32("ineI")}},
                            {1, {0x506e3, 0, 1U << 30, 0x10}},
                            {7, {0, 0, 0x80, 0}},
                            {0x80000000, {0x80000008, 0, 0, 0}},
                            {0x80000001, {0, 0, 6, 1}}};
    for (const u32 feature : {0x9e, 4, 0x207, 32, 6 * 32 + 1})
        EXPECT_TRUE(cpu_feature_present(feature)) << feature;
    EXPECT_FALSE(cpu_feature_present(0));
    EXPECT_EQ(machine.cpuid_count, 5U);
    EXPECT_EQ(machine.cr0, 0x80000033);
    EXPECT_EQ(cpu_record.cpu_model, 0x5eU);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cpu_vendor_words), 12), "GenuineIntel");
}

TEST_F(CpuFeatures, LeavesBeyondTheMaximumAreNotBelieved) {
    const hw::cpuid_result rubbish{0x505e3, ~0U, ~0U, ~0U};
    machine.cpuid_leaves = {{1, rubbish}, {7, rubbish}, {0x80000000, {0x80000000, 0, 0, 0}}, {0x80000001, rubbish}};
    cpu_record_fill();
    EXPECT_EQ(cpu_record.feature_words[0], 1U); // the x87 probe's bit
    EXPECT_EQ(cpu_record.feature_words[1] | cpu_record.feature_words[4] | cpu_record.cpu_family, 0U);

    machine.cpuid_leaves[0].eax = 6;
    cpu_record_fill();
    EXPECT_EQ(cpu_record.feature_words[16], 0U);
    EXPECT_EQ(cpu_record.cpu_model, 0xeU); // family 5 has no extended model
}

} // namespace
} // namespace korva::test
