// The stub in a confidential guest: the feature gate, and memory that the firmware left unaccepted.
#include "cc_guest/hooks.hpp"
#include "tests/host/efi_stub/stub_fixture.hpp"

namespace korva::test {
namespace {

using span_of_memory = std::pair<u64, u64>;
using spans = std::vector<span_of_memory>;

constexpr u64 base = 8 * gib;
constexpr u64 snp_status = 7;
constexpr u32 msr_ghcb = 0xc0010130;

// Joins it to the last one where they touch.
void extend(spans& list, u64 start, u64 end) {
    if (!list.empty() && list.back().second == start)
        list.back().second = end;
    else
        list.emplace_back(start, end);
}

// Counts from `base`.
spans in_mib(spans list) {
    for (auto& [start, end] : list) {
        start = base + start * mib;
        end = base + end * mib;
    }
    return list;
}

bytes encoded_table(u32 version, u32 unit, u64 start, const bytes& bitmap) {
    return packed(version, unit, start, u64{bitmap.size()}, bitmap);
}

class UnacceptedMemory : public stub_test {
protected:
    void start_guest(bool snp, const spans& unaccepted) {
        restart();
        accepted.clear();
        for (const auto& [start, end] : in_mib(unaccepted))
            fw->memory.push_back({unaccepted_memory, start, end - start});
        snp ? play_snp_host() : play_tdx_module();
    }

    // The table's header and bitmap, without what its allocation may have beyond them.
    bytes table() const {
        const u64 address = fw->table(unaccepted_memory_guid);
        return address == 0 ? bytes{} : bytes_at(address, 24 + value_at<u64>(address + 16));
    }

    spans accepted;

private:
    void accept(u64 start, u64 size) {
        EXPECT_TRUE(fw->boot_services_ended);
        extend(accepted, start, start + size);
    }

    void play_tdx_module() {
        constexpr u64 page_accept = 6, level_bits = 7;
        offer_tdx();
        machine.on_tdcall = [this](u64 leaf, tdcall_registers& registers) {
            EXPECT_EQ(leaf, u64{page_accept});
            accept(registers.rcx & ~level_bits, page_size << 9 * (registers.rcx & level_bits));
            return 0;
        };
    }

    // The MSR protocol of the GHCB standard: each answer's code, and the data beside it, by the request's code.
    void play_snp_host() {
        offer_sev(snp_status);
        machine.msrs[msr_ghcb] = 0;
        machine.on_vmgexit = [](hw::svsm_registers*) {
            const std::map<u64, u64> answers{{0x002, 0x0002'0001'00000'001}, {0x014, 0x015}, {0x080, 0x1'081}};
            machine.msrs[msr_ghcb] = answers.at(machine.msrs[msr_ghcb] & 0xfff);
        };
        machine.on_pvalidate = [this](u64 page, bool validate) {
            EXPECT_TRUE(validate);
            accept(page, page_size);
            return hw::pvalidate_result{};
        };
    }
};
INSTANTIATE_ON_FIRMWARES(UnacceptedMemory, 64, 32);

TEST_P(UnacceptedMemory, IsMarkedInWholeUnitsAndOtherwiseAcceptedAtOnce) {
    const struct {
        spans unaccepted;
        u64 first_unit;
        bytes bitmap;
        spans accepted;
    } cases[] = {
        {{{1, 5}}, 0, {0x02}, {{1, 2}, {4, 5}}},
        {{{2, 5}}, 2, {0x00}, {{2, 5}}},
        {{{2, 18}}, 2, {0xff}, {}},
        {{{14, 20}, {2, 6}}, 2, {0xc3, 0x01}, {}},
        {{{0, 1}, {120, 136}}, 0, {0, 0, 0, 0, 0, 0, 0, 0xf0, 0x0f}, {{0, 1}}},
        {{{0, 1024}}, 0, bytes(64, 0xff), {}},
    };
    for (const bool snp : {false, true})
        for (const auto& [unaccepted, first_unit, bitmap, expected] : cases) {
            start_guest(snp, unaccepted);
            ASSERT_EQ(boot(), success);
            EXPECT_EQ(table(), encoded_table(1, 2 * mib, base + first_unit * mib, bitmap));
            EXPECT_EQ(fw->pool.at(fw->table(unaccepted_memory_guid)).type, acpi_reclaim_memory);
            EXPECT_EQ(accepted, in_mib(expected));
            const auto [start, end] = in_mib(unaccepted).front();
            EXPECT_EQ(packed(record().memory_map[2]), packed(start, end - start, u32{1}));
            EXPECT_EQ(encryption_mask, snp ? sev_encryption_bit : 0);
        }
}

TEST_P(UnacceptedMemory, OutsideTheFirmwaresOwnTableIsAcceptedAtOnce) {
    // It reaches from 32 MiB to 64 MiB, and nothing behind its one byte may be touched.
    const auto firmware_table = [](u8 bitmap) { return encoded_table(1, 4 * mib, base + 32 * mib, {bitmap}); };
    const struct {
        span_of_memory unaccepted;
        u8 bitmap;
        spans accepted;
    } cases[] = {
        {{0, 16}, 0x00, {{0, 16}}},   {{16, 32}, 0x00, {{16, 32}}}, {{24, 42}, 0x03, {{24, 32}, {40, 42}}},
        {{36, 43}, 0x00, {{36, 43}}}, {{56, 80}, 0xc0, {{64, 80}}}, {{28, 68}, 0xff, {{28, 32}, {64, 68}}},
        {{64, 72}, 0x00, {{64, 72}}}, {{81, 99}, 0x00, {{81, 99}}},
    };
    for (const auto& [unaccepted, bitmap, expected] : cases) {
        start_guest(false, {unaccepted});
        fw->install_table(unaccepted_memory_guid, fw->keep(firmware_table(0)));
        ASSERT_EQ(boot(), success);
        EXPECT_EQ(table(), firmware_table(bitmap));

        std::ranges::sort(accepted);
        spans joined;
        for (const auto& [start, end] : accepted)
            extend(joined, start, end);
        EXPECT_EQ(joined, in_mib(expected));
    }
}

TEST_P(UnacceptedMemory, ThatAppearsWhenThereIsNoTableIsAcceptedAtOnce) {
    start_guest(false, {});
    fw->before("InstallConfigurationTable", [this] {
        fw->memory.push_back({unaccepted_memory, base, 16 * mib});
        return std::nullopt;
    });
    ASSERT_EQ(boot(), success);
    EXPECT_THAT(table(), IsEmpty());
    EXPECT_EQ(accepted, in_mib({{0, 16}}));
}

// The firmware's console is the only one on this road, so the stub says why and exits.
TEST_P(UnacceptedMemory, InATableThatCannotBeUsedEndsTheBoot) {
    const struct {
        bytes table;
        std::string message;
    } cases[] = {
        {encoded_table(2, 2 * mib, base, {0}), "ERROR: Unknown version of unaccepted memory table\n"},
        {encoded_table(1, 0, base, {0}), "ERROR: Unaccepted memory table has a unit size of 0\n"},
    };
    for (const auto& [table, message] : cases) {
        start_guest(false, {{0, 16}});
        fw->install_table(unaccepted_memory_guid, fw->keep(table));
        EXPECT_EQ(boot(), unsupported);
        EXPECT_EQ(messages(), message + exit_failed);
        EXPECT_THAT(accepted, IsEmpty());
    }
}

TEST_ON_BOTH_FIRMWARES(SnpFeatures);

TEST_P(SnpFeatures, ThatTheImageCannotHandleEndTheBoot) {
    offer_sev(snp_status | bit(19) | bit(40));
    EXPECT_EQ(boot(), unsupported);
    EXPECT_EQ(messages(), "ERROR: Unsupported SEV-SNP features detected: 0x10000080000\n");
}

} // namespace
} // namespace korva::test
