// A TDX guest's services, and the acceptance of memory through the firmware's bitmap.
#include "cc_guest/acceptance.hpp"
#include "cc_guest/hooks.hpp"
#include "cc_guest/tdx/services.hpp"
#include "runtime/port_access.hpp"
#include "tests/support/fake_machine/configuration_tables.hpp"
#include "tests/support/fake_machine/machine_fixture.hpp"
#include "tests/support/fake_machine/processor_features.hpp"

#include <random>

namespace korva::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Both sides get the same random changes. The seed is fixed, so a failing round comes back on the
// next run.
TEST(Bitmap, AgreesWithABitByBitModelAndStaysInsideItsBytes) {
    std::mt19937 random(1);
    for (int round = 0; round < 2000; ++round) {
        const u32 limit = 1 + random() % 300;
        const bool background = round % 2;
        std::vector<u8> bitmap((limit + 7) / 8, background ? 0xff : 0); // the sanitiser watches its end
        // The model covers whole bytes, so a stray change to the spare bits past limit shows too:
        // a limit of 9 gives 2 bytes and 16 modelled bits.
        std::vector<bool> model(bitmap.size() * 8, background);

        for (int change = 0; change < 3; ++change) {
            // The added 1 keeps each modulus above zero and lets first land on the very end, where
            // count can only be 0, so empty ranges are tried as well.
            const u32 first = random() % (model.size() + 1), count = random() % (model.size() - first + 1);
            const bool value = random() % 2;
            (value ? bits_set_range : bits_clear_range)(bitmap.data(), first, count);
            std::fill_n(model.begin() + first, count, value);
        }
        for (u32 i = 0; i < model.size(); ++i)
            ASSERT_EQ(bitmap[i / 8] >> i % 8 & 1, model[i]);

        // The start may be limit + 1. The model clamps it, so a search that starts past the end or
        // finds nothing must answer limit, even if a spare bit beyond it would match.
        const u32 from = random() % (limit + 2);
        const auto next = [&](bool value) -> u64 {
            return std::find(model.begin() + std::min(from, limit), model.begin() + limit, value) - model.begin();
        };
        ASSERT_EQ(next_set_bit(bitmap.data(), limit, from), next(true));
        ASSERT_EQ(next_clear_bit(bitmap.data(), limit, from), next(false));
    }
}

// The handler notes an attempt before it decides on it, so refused pages appear in attempts too.
// Tests about other calls put their own handler in its place.
class TdxGuest : public machine_test {
protected:
    TdxGuest() {
        attach_console();
        offer_tdx();
        machine.on_tdcall = [this](u64 leaf, tdcall_registers& registers) {
            EXPECT_EQ(leaf, 6U);
            attempts.push_back(registers.rcx);
            // The level is part of the match: with gib + 2 refused, gib + 1 is still accepted.
            return std::ranges::count(refused, registers.rcx) ? 0xc0000b0b00000000 : 0;
        };
    }

    // Each is an address with the page's level in its low bits.
    std::vector<u64> attempts, refused;
};

TEST_F(TdxGuest, SendsPortAccessesToTheVmm) {
    std::vector<std::array<u64, 7>> calls;
    u64 vmm_status = 0;
    machine.on_tdcall = [&](u64 leaf, tdcall_registers& r) {
        EXPECT_EQ(leaf | r.rdx | r.r8 | r.r9 | r.rbx | r.rdi | r.rsi, 0U) << "the VMM sees these too";
        calls.push_back({r.rcx, r.r10, r.r11, r.r12, r.r13, r.r14, r.r15});
        // The status goes back in r10 and the value in r11. A byte read keeps only the low byte,
        // 0x34 of 0x1234.
        r.r10 = vmm_status;
        r.r11 = 0x1234;
        return 0;
    };
    // The probe has to come first, as it redirects port_access_table; until then accesses would go
    // to the default functions.
    tdx_signature_probe();
    EXPECT_EQ(port_access_table.read_byte(0x3fd), 0x34);
    port_access_table.write_byte(0x80, 0x3f8);
    port_access_table.write_word(0x8e0f, 0x3d4);
    // The last four values are the width in bytes, 1 for a write or 0 for a read, the port, and
    // the data, which is 0 for a read.
    EXPECT_THAT(calls,
                ElementsAre(ElementsAre(0xffcc, 0, 30, 1, 0, 0x3fd, 0), ElementsAre(0xffcc, 0, 30, 1, 1, 0x3f8, 0x80),
                            ElementsAre(0xffcc, 0, 30, 2, 1, 0x3d4, 0x8e0f)));
    // r11 still holds 0x1234, so the 0xff below shows that a failed read ignores it.
    vmm_status = bit(63);
    EXPECT_EQ(port_access_table.read_byte(0x3fd), 0xff);
    EXPECT_THAT(machine.port_writes, IsEmpty());
}

// The fatal message is itself written through the TDCALL port functions. If those calls fail as
// well, reporting the failure must not start another report without end; the bound on calls checks
// that.
TEST_F(TdxGuest, HaltsWhenTheModuleFailsEvenIfTheMessageFailsToo) {
    for (const int failures : {1, 1000000}) {
        reset_machine();
        attach_console();
        port_access_table = {tdvm_port_read_byte, tdvm_port_write_byte, tdvm_port_write_word};
        int calls = 0;
        machine.on_tdcall = [&](u64, tdcall_registers& registers) {
            // With one failure only the write to 0x80 is refused and the message gets through;
            // with a million, no call succeeds before the halt.
            if (++calls <= failures)
                return 1;
            // Playing the VMM, the handler carries the write out on the fake machine, where the
            // console picks it up.
            if (registers.r13 == 1)
                hw::out_byte(registers.r15, registers.r14);
            registers.r11 = 0xff;
            return 0;
        };
        EXPECT_TRUE(halts([] { tdvm_port_write_byte(0, 0x80); }));
        EXPECT_EQ(console_text(), failures == 1 ? as_fatal("TDVMCALL failed. TDX module bug?") : "");
        EXPECT_LT(calls, 1000);
    }
}

TEST_F(TdxGuest, IsNotOneWithoutTheWholeSignature) {
    // One wrong register is enough: the rest of the signature stays as offer_tdx left it.
    machine.cpuid_leaves[0x21].ecx = signature32("XXXX");
    tdx_signature_probe();
    EXPECT_EQ(port_access_table.read_byte, default_port_read_byte);
    EXPECT_TRUE(halts([] { platform_accept_range(0, page_size); }));
    EXPECT_EQ(console_text(), as_fatal("Cannot accept memory: unknown platform\n"));
}

TEST_F(TdxGuest, AcceptsTheLargestPagesThatFitAndAreNotRefused) {
    // A small page leads up to a 2 MiB boundary and a 2 MiB page to the 1 GiB one. Two 1 GiB pages
    // follow, and the sizes shrink again for the tail. The low bits 0, 1 and 2 stand for 4 KiB, 2
    // MiB and 1 GiB.
    platform_accept_range(gib - 2 * mib - 0x1000, 3 * gib + 2 * mib + 0x1000);
    EXPECT_THAT(attempts, ElementsAre(gib - 2 * mib - 0x1000, gib - 2 * mib + 1, gib + 2, 2 * gib + 2, 3 * gib + 1,
                                      3 * gib + 2 * mib));

    attempts.clear();
    // Two refusals lead down to 512 small pages for the first 2 MiB. From there 1 GiB no longer
    // fits, so 511 pages of 2 MiB cover the rest.
    refused = {gib + 2, gib + 1};
    platform_accept_range(gib, 2 * gib);
    EXPECT_EQ(attempts.size(), 2U + 512 + 511);

    attempts.clear();
    // An empty range succeeds even when unaligned; otherwise both ends must lie on a page
    // boundary, and nothing is attempted if one does not.
    EXPECT_TRUE(tdx_page_accept_range(0x1800, 0x1800));
    EXPECT_FALSE(tdx_page_accept_range(0x1800, 0x4000));
    EXPECT_FALSE(tdx_page_accept_range(0x1000, 0x1800));
    EXPECT_THAT(attempts, IsEmpty());

    // A refused 4 KiB page has no smaller size to fall back on, so it is fatal.
    refused = {0x2000};
    EXPECT_TRUE(halts([] { platform_accept_range(0x1000, 0x4000); }));
    EXPECT_EQ(console_text(), as_fatal("TDX: Failed to accept memory"));
}

class UnacceptedTable : public TdxGuest {
protected:
    // The bitmap follows the header directly. The configuration table holds the address of
    // storage, which must therefore stay untouched until the next install.
    void install(const unaccepted_memory_table& header, const std::vector<u8>& bitmap) {
        storage = std::vector<u8>(sizeof header + bitmap.size());
        store_unaligned(storage.data(), header);
        std::ranges::copy(bitmap, storage.begin() + sizeof header);
        set_only_configuration_table(record, efi::make_guid("d5d1de3c-105c-44f9-9ea9-bcef98120031"),
                                     address_of(storage.data()));
    }

    boot_parameters& record = make_record();
    std::vector<u8> storage;
};

TEST_F(UnacceptedTable, AcceptsEachPendingUnitOfARangeOnce) {
    constexpr u64 base = 4 * gib, unit = 2 * mib;
    // The steps share one bitmap, so their order matters: units accepted by one are no longer
    // pending in the next. At first 0, 3, 4, 5, 7, 8, 10 and 23 are pending. A range that touches
    // one byte of a unit takes the whole unit, as the third and fourth steps show.
    const struct {
        u64 start, size;
        std::vector<u64> units;
    } steps[] = {{0, base, {}},
                 {base + 24 * unit, gib, {}},
                 {base + 4 * unit + 1, 6 * unit - 1, {4, 5, 7, 8}},
                 {base - unit, unit + 1, {0}},
                 {0, 64 * gib, {3, 10, 23}},
                 {0, 64 * gib, {}}};
    install({1, unit, base, 3}, {0b10111001, 0b00000101, 0b10000000});
    ASSERT_TRUE(unaccepted_table_lookup());
    for (const auto& [start, size, units] : steps) {
        attempts.clear();
        accept_range_via_bitmap(start, size);
        // The division also drops the level in the low bits: base + 4 * unit + 1 becomes 4.
        for (u64& attempt : attempts)
            attempt = (attempt - base) / unit;
        EXPECT_EQ(attempts, units);
    }
}

TEST_F(UnacceptedTable, HandsOverWholeRuns) {
    // 128 bytes are 1024 units of 2 MiB, so 2 GiB are pending.
    install({1, 2 * mib, 0, 128}, std::vector<u8>(128, 0xff));
    ASSERT_TRUE(unaccepted_table_lookup());
    // The first byte wanted lies in the unit just below 1 GiB. The run is passed on in one piece,
    // so its second half can go as a single 1 GiB page.
    accept_range_via_bitmap(gib - 1, gib + 1);
    EXPECT_THAT(attempts, ElementsAre(gib - 2 * mib + 1, gib + 2));
}

TEST_F(UnacceptedTable, MayBeMissingButNotUnusable) {
    EXPECT_FALSE(unaccepted_table_lookup());
    record.firmware_info.loader_signature = loader_signature_efi64;
    EXPECT_FALSE(unaccepted_table_lookup());
    set_only_configuration_table(record, {}, 0x1000);
    EXPECT_FALSE(unaccepted_table_lookup());
    // Without a table this does nothing, which the empty attempts at the end confirm.
    accept_range_via_bitmap(0, gib);

    // A table that is present but has another version, or a unit size of 0, halts the guest
    // instead of counting as missing.
    install({2, 2 * mib, 0, 1}, {0xff});
    EXPECT_TRUE(halts(unaccepted_table_lookup));
    install({1, 0, 0, 1}, {0xff});
    EXPECT_TRUE(halts(unaccepted_table_lookup));
    EXPECT_EQ(console_text(), as_warning("EFI config table not found.") +
                                  as_fatal("Unknown version of unaccepted memory table\n") +
                                  as_fatal("Unaccepted memory table has a unit size of 0\n"));
    EXPECT_THAT(attempts, IsEmpty());
}

} // namespace
} // namespace korva::test
