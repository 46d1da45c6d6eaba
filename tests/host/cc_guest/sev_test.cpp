// An SEV guest from the start-up to the hand-over, on honest and hostile hosts.
#include "cc_guest/acceptance.hpp"
#include "cc_guest/sev/feature_gate.hpp"
#include "cc_guest/sev/ghcb_lifecycle.hpp"
#include "cc_guest/sev/msr_protocol.hpp"
#include "cc_guest/sev/startup.hpp"
#include "loader/identity_map.hpp"
#include "loader/page_bits.hpp"
#include "tests/support/fake_machine/configuration_tables.hpp"
#include "tests/support/fake_machine/fake_sev_host.hpp"
#include "tests/support/fake_machine/machine_fixture.hpp"
#include "tests/support/fake_machine/page_walk.hpp"

namespace korva::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr efi::guid blob_guid = efi::make_guid("067b1f5f-cf26-44c5-8554-93d777912d42");
const u64 ghcb = address_of(&ghcb_block);

// Takes a guest through the sequence that the expected page events and endings below rely on.
// start_guest alone leaves the GHCB encrypted; under SEV-ES the CPUID after it traps, and that
// first trap shares the page. Under SEV-SNP two pages are then accepted. The retirement has to
// come last, because it unmaps the page that a trapped CPUID needs.
void boot(fake_sev_host& host) {
    host.start_guest();
    hw::cpuid(1);
    if (sev_snp_active())
        platform_accept_range(16 * mib, 16 * mib + 2 * page_size);
    ghcb_page_retire();
}

// Empties the chain, so that nodes which a test adds afterwards are the ones the start-up finds.
void remove_blob(fake_sev_host& host) {
    host.record.header_copy.boot_data_chain = 0;
}

void add_blob(fake_sev_host& host) {
    set_only_configuration_table(host.record, blob_guid, address_of(&host.blob));
}

// Draws on the same pool that the identity map takes its tables from, until it answers 0. After
// that a large leaf cannot be split, while existing mappings keep working.
void exhaust_page_pool() {
    while (pool_page_take(ident_map_params.callback_context) != 0) {
    }
}

using SevGuest = machine_test;

// Each row lacks one condition: the highest extended leaf is below 0x8000001f, bit 1 of that leaf
// is clear, or bit 0 of the status is clear.
TEST_F(SevGuest, StaysUnencryptedUnlessTheProcessorAndTheStatusBothSaySev) {
    const struct {
        u32 highest_leaf, capabilities;
        u64 status, reported;
    } cases[] = {{0x8000001e, 2, as_sev, 0}, {0x8000001f, 1, as_sev, 0}, {0x8000001f, 2, 0x80, 0x80}};
    for (const auto& [highest_leaf, capabilities, status, reported] : cases) {
        reset_machine();
        fake_sev_host host(status);
        host.leaves[0x80000000].eax = highest_leaf;
        host.leaves[0x8000001f].eax = capabilities;
        // A leftover value that the start-up has to replace with 0 even though it finds no SEV.
        host.record.cc_blob_pointer = 0x1234;
        // Not even looked at: such a guest's boot data may lie where nothing maps it yet.
        add_blob(host);
        // In an SEV-SNP guest a wrong magic number means the ending (0, 2), so a normal return
        // here shows that the blob was skipped.
        ++host.blob.blob_magic;

        // Reading must not store: encryption_status stays 0 until boot. In the third row the raw
        // 0x80 comes back and is later recorded, yet without bit 0 it does not switch encryption
        // on.
        EXPECT_EQ(read_encryption_status(), reported);
        EXPECT_EQ(encryption_status, 0U);
        boot(host);
        EXPECT_EQ(encryption_status, reported);
        EXPECT_EQ(encryption_mask, 0U);
        EXPECT_EQ(host.record.cc_blob_pointer, 0U);
        EXPECT_FALSE(snp_guest_probe());
        EXPECT_THAT(machine.tables_checked_for_encryption, IsEmpty());
    }
}

// Without SEV-ES the hypervisor answers CPUID itself, and may answer the second test otherwise than the first.
TEST_F(SevGuest, StaysUnencryptedWhenTheHypervisorTakesSevBack) {
    fake_sev_host host(as_sev);
    unsigned answers = 0;
    // Clears bit 1 from the second question about leaf 0x8000001f onwards. The count of 2 checked
    // below proves that both tests ran, so the zero status comes from the second one.
    machine.on_cpuid = [&](u32 leaf, u32) {
        hw::cpuid_result answer = host.leaves[leaf];
        if (leaf == 0x8000001f && answers++ != 0)
            answer.eax &= ~bit(1);
        return answer;
    };
    memory_encryption_startup(&host.record);
    EXPECT_EQ(answers, 2U);
    EXPECT_EQ(encryption_status, 0U);
    EXPECT_EQ(encryption_mask, 0U);
}

TEST_F(SevGuest, SharesTheGhcbInTheSafeOrderAndGivesItBackUnmapped) {
    // The first five events are the first trap sharing the GHCB: the private page is rescinded
    // before it is shared, and registered before use. The two "unshare", "validate" pairs are the
    // two accepted pages. The last five encrypt the GHCB again, make it private, validate it and
    // then unmap it. VMPL 2 must show the same order, although there the SVSM does the validating.
    const std::vector<std::string> under_snp{"touch",   "flush",    "rescind",  "share",    "register",
                                             "unshare", "validate", "unshare",  "validate", "touch",
                                             "flush",   "unshare",  "validate", "touch"};
    const struct {
        u64 status;
        u8 vmpl;
        std::vector<std::string> events;
    } cases[] = {{as_sev, 0, {}},
                 {as_sev_es, 0, {"touch", "flush", "touch", "flush", "touch"}},
                 {as_sev_snp, 0, under_snp},
                 {as_sev_snp, 2, under_snp}};
    for (const auto& [status, vmpl, events] : cases) {
        reset_machine();
        fake_sev_host host(status, vmpl);
        // A mark that must read 0 after the retirement, so that nothing from the shared page stays
        // behind in private memory.
        ghcb_block.SHARED_BUFFER[0] = 0xaa;
        boot(host);

        EXPECT_EQ(encryption_status, status);
        EXPECT_EQ(encryption_mask, fake_encryption_bit);
        EXPECT_EQ(guest_vmpl, vmpl);
        EXPECT_EQ(host.record.cc_blob_pointer, status == as_sev_snp ? address_of(&host.blob) : 0);
        EXPECT_THAT(machine.tables_checked_for_encryption, ElementsAre(machine.cr3));
        EXPECT_EQ(host.page_events, events);
        EXPECT_THAT(host.shared_pages, IsEmpty());
        EXPECT_EQ(active_ghcb, nullptr);
        // Plain SEV raises no #VC, so there is no GHCB to clear or unmap and the mark is not
        // checked.
        if (status != as_sev) {
            EXPECT_EQ(leaf_for(machine.cr3, ghcb), 0U);
            EXPECT_EQ(ghcb_block.SHARED_BUFFER[0], 0);
        }
    }
    // The answer covers the page's 4096 bytes exactly, and still holds after the page is retired.
    EXPECT_TRUE(is_ghcb_page(ghcb + 0xfff));
    EXPECT_FALSE(is_ghcb_page(ghcb + 0x1000));
}

TEST_F(SevGuest, BelievesTheBlobOverTheHypervisorAndMapsItForTheKernel) {
    fake_sev_host host(as_sev_snp, 1);
    // The hypervisor's CPUID gives another position for the encryption bit than the table does.
    // The mask expected below is the table's.
    host.leaves[0x8000001f].ebx = 47;
    // 64 entries are the most that is accepted; 65 end the guest with (1, 4). The last slot raises
    // the highest extended leaf to 0x80000028, which shows that the search reaches entry 63.
    host.cpuid_page.count = 64;
    host.cpuid_page.entries[63] = {0x80000000, 0, 0, 0, 0x80000028, 0, 0, 0, 0};
    // The firmware's blob comes before the loader's.
    cc_blob_record& blob = *new (add_ram(100 * mib, page_size)) cc_blob_record(host.blob);
    blob.cpuid_page_address = address_of(new (add_ram(200 * mib, page_size)) cpuid_table(host.cpuid_page));
    set_only_configuration_table(host.record, blob_guid, 100 * mib);
    host.start_guest();

    EXPECT_EQ(host.record.cc_blob_pointer, 100 * mib);
    EXPECT_NE(leaf_for(machine.cr3, 100 * mib), 0U);
    EXPECT_NE(leaf_for(machine.cr3, 200 * mib), 0U);
    EXPECT_EQ(encryption_mask, fake_encryption_bit);
    EXPECT_FALSE(touch_after_validate);
    EXPECT_EQ(cpuid_table_max_extended, 0x80000028);
    EXPECT_EQ(hw::cpuid(0x8000001f).eax, 0x1000001bU) << "the calling-area MSR is announced";
}

// A node with address 0 ends the search: the good blob in the second node is not used. The guest
// still encrypts, but the kernel gets no blob pointer.
TEST_F(SevGuest, GoesOnWithoutABlobWhenTheFirstNodeNamesNone) {
    fake_sev_host host(as_sev_snp);
    remove_blob(host);
    add_node(host.record, node_type_cc_blob, cc_blob_payload{0});
    add_node(host.record, node_type_cc_blob, cc_blob_payload{low_half(address_of(&host.blob))});
    boot(host);
    EXPECT_EQ(host.record.cc_blob_pointer, 0U);
    EXPECT_EQ(encryption_mask, fake_encryption_bit);
}

// The guest knows versions 1 and 2, so a host offering 1 to 5 gets 2. Ranges without an overlap,
// such as 3 to 3, end the guest with (0, 1) in the table of hostile hosts.
TEST_F(SevGuest, AgreesOnTheHighestVersionThatBothKnow) {
    const struct {
        u16 lowest, highest, agreed;
    } cases[] = {
        {1, 1, 1},
        {2, 2, 2},
        {1, 5, 2},
    };
    for (const auto& [lowest, highest, agreed] : cases) {
        reset_machine();
        fake_sev_host host(as_sev_es);
        host.lowest_version = lowest;
        host.highest_version = highest;
        // The start-up accepts a null boot record, as there is then no blob to look for.
        memory_encryption_startup(nullptr);
        EXPECT_EQ(negotiated_protocol_version, agreed);
        // The features request came with version 2, so under version 1 the answer is 0 whatever
        // the host offers.
        EXPECT_EQ(query_hypervisor_features(), agreed == 1 ? 0 : host.features);
    }
}

using mischief = std::function<void(fake_sev_host&)>;

// Inverts the given bits in answers to one request code, found in the low 12 bits of the request;
// other answers pass unchanged. For example, flips_answer(0x004, 0x100) turns the CPUID answer
// code 0x005 into 0x105.
mischief flips_answer(u64 request_code, u64 bits) {
    return [=](fake_sev_host& host) {
        host.tamper_with_msr = [=](u64 request, u64& answer) {
            answer ^= (request & 0xfff) == request_code ? bits : 0;
        };
    };
}

// An erased field counts as one that the hypervisor did not mark valid, which is different from a
// field holding 0.
mischief omits_field(u32 offset) {
    return [=](fake_sev_host& host) { host.tamper_with_ghcb = [=](ghcb_fields& answer) { answer.erase(offset); }; };
}

// The hook sits in the global machine, not in the host, so it lasts until the next reset_machine.
mischief pvalidate_gives(hw::pvalidate_result result) {
    return [=](fake_sev_host&) { machine.on_pvalidate = [=](u64, bool) { return result; }; };
}

void fails_every_exit(fake_sev_host& host) {
    host.tamper_with_ghcb = [](ghcb_fields& answer) { answer[at_information_1] = 2; };
}

// Sets the first byte of the calling area again at each MSR request. The call then still looks
// pending when control returns, as if the SVSM had not run.
void leaves_calls_pending(fake_sev_host& host) {
    host.tamper_with_msr = [&host](u64, u64&) { host.calling_area[0] = 1; };
}

// The first code makes the guest try again, the second is final. Retrying must therefore not
// swallow a real refusal.
void refuses_after_being_busy(fake_sev_host& host) {
    host.svsm_excuses = {0x80000007, 0x80000003};
}

// Acts at the moment the guest loads its own page table. The GHCB is mapped first, by a large
// leaf, and the pool emptied after it; so it is the split needed for sharing that fails, not the
// mapping.
void leaves_no_page_for_a_split(fake_sev_host&) {
    machine.on_cr3_write = [] {
        ident_map_ensure(ghcb, ghcb + 1);
        exhaust_page_pool();
    };
}

TEST_F(SevGuest, EndsWithTheRightReasonOnEveryHostileHost) {
    using host = fake_sev_host;
    constexpr u64 with_unknown_feature = as_sev_snp | bit(19);
    // Each row changes an otherwise honest host and names the expected ending: "(set, reason)" as
    // sent in the termination request, or "returned". Rows that differ only in junk bits must
    // return, which keeps the checks from growing stricter than the protocol.
    const struct {
        const char* what;
        u64 status;
        u8 vmpl;
        mischief set_up;
        const char* ending;
    } cases[] = {
        {"wrong CPUID answer code", as_sev_es, 0, flips_answer(0x004, 0x100), "(0, 0)"},
        {"hides the SEV leaf", as_sev_es, 0, [](host& h) { h.leaves[0x80000000].eax = 0x8000001e; }, "(0, 0)"},
        {"denies SEV", as_sev_es, 0, [](host& h) { h.leaves[0x8000001f].eax = 1; }, "(0, 0)"},
        {"table denies SEV", as_sev_snp, 0, [](host& h) { h.cpuid_page.entries[3].eax = 1; }, "(0, 0)"},
        {"failed exit", as_sev_es, 0, fails_every_exit, "(0, 0)"},
        {"RBX not valid", as_sev_es, 0, omits_field(at_rbx), "(0, 0)"},
        {"no page table for the GHCB", as_sev_es, 0, leaves_no_page_for_a_split, "(0, 0)"},
        {"wrong version answer code", as_sev_es, 0, flips_answer(0x002, 2), "(0, 1)"},
        {"only version 0", as_sev_es, 0, [](host& h) { h.lowest_version = h.highest_version = 0; }, "(0, 1)"},
        {"only version 3", as_sev_es, 0, [](host& h) { h.lowest_version = h.highest_version = 3; }, "(0, 1)"},
        {"blob magic", as_sev_snp, 0, [](host& h) { ++h.blob.blob_magic; }, "(0, 2)"},
        {"blob above 4 GiB", as_sev_snp, 0,
         [](host& h) {
             // The copy is valid apart from its address. The low 32 bits of bit 45 are zero, so a
             // truncated pointer would pass for "no blob" instead of ending the guest.
             const auto* copy = new (add_ram(bit(45), page_size)) cc_blob_record(h.blob);
             set_only_configuration_table(h.record, blob_guid, address_of(copy));
         },
         "(0, 2)"},
        {"SEV-SNP with version 1", as_sev_snp, 0, [](host& h) { h.highest_version = 1; }, "(0, 2)"},
        {"wrong features answer code", as_sev_snp, 0, flips_answer(0x080, 1), "(0, 2)"},
        {"no SEV-SNP feature", as_sev_snp, 0, [](host& h) { h.features = 0x20; }, "(0, 2)"},
        {"unknown feature", with_unknown_feature, 0, [](host&) {}, "(0, 2)"},
        {"unknown feature, no GHCB", with_unknown_feature, 0, leaves_no_page_for_a_split, "(0, 2)"},
        {"wrong registration code", as_sev_snp, 0, flips_answer(0x012, 4), "(1, 0)"},
        {"registers another page", as_sev_snp, 0, flips_answer(0x012, bit(40)), "(1, 0)"},
        {"wrong page-state code", as_sev_snp, 0, flips_answer(0x014, 2), "(1, 1)"},
        {"page-state error", as_sev_snp, 0, flips_answer(0x014, bit(32)), "(1, 1)"},
        {"PVALIDATE fails", as_sev_snp, 0, pvalidate_gives({6, false}), "(1, 2)"},
        {"PVALIDATE changes nothing", as_sev_snp, 0, pvalidate_gives({0, true}), "(1, 2)"},
        {"page already validated", as_sev_snp, 0, [](host& h) { h.validated_pages.insert(16 * mib); }, "(1, 2)"},
        {"SVSM refuses", as_sev_snp, 2, refuses_after_being_busy, "(1, 2)"},
        {"SVSM never ran", as_sev_snp, 2, leaves_calls_pending, "(1, 2)"},
        {"wrong SVSM answer code", as_sev_snp, 2, flips_answer(0x016, 1), "(1, 2)"},
        {"SVSM answer with an error", as_sev_snp, 2, flips_answer(0x016, bit(63)), "(1, 2)"},
        {"no VMPL feature", as_sev_snp, 2, [](host& h) { h.features = 0x1f; }, "(1, 3)"},
        {"no CPUID page", as_sev_snp, 0, [](host& h) { h.blob.cpuid_page_address = 0; }, "(1, 4)"},
        {"short CPUID page", as_sev_snp, 0, [](host& h) { h.blob.cpuid_page_length = 0xfff; }, "(1, 4)"},
        {"empty CPUID page", as_sev_snp, 0, [](host& h) { h.cpuid_page.count = 0; }, "(1, 4)"},
        {"overfull CPUID page", as_sev_snp, 0, [](host& h) { h.cpuid_page.count = 65; }, "(1, 4)"},
        {"failed exit for live values", as_sev_snp, 0, fails_every_exit, "(1, 5)"},
        {"live RDX not valid", as_sev_snp, 0, omits_field(at_rdx), "(1, 5)"},
        {"no secrets page", as_sev_snp, 2, [](host& h) { h.blob.secrets_page_address = 0; }, "(1, 6)"},
        {"long secrets page", as_sev_snp, 2, [](host& h) { h.blob.secrets_page_length = 0x2000; }, "(1, 6)"},
        {"SVSM of no size", as_sev_snp, 2, [](host& h) { store_unaligned<u64>(h.secrets_page + 0x148, 0); }, "(1, 7)"},
        {"SVSM claims VMPL 0", as_sev_snp, 2, [](host& h) { h.secrets_page[0x15c] = 0; }, "(1, 8)"},
        {"unaligned calling area", as_sev_snp, 2, [](host& h) { h.secrets_page[0x151] |= 8; }, "(1, 9)"},
        // Odd, but harmless.
        {"junk in a page-state answer", as_sev_snp, 0, flips_answer(0x014, 0xfffff000), "returned"},
        {"junk in a CPUID answer", as_sev_es, 0, flips_answer(0x004, 0xfffff000), "returned"},
        {"no VMPL feature at VMPL 0", as_sev_snp, 0, [](host& h) { h.features = 1; }, "returned"},
        {"status not marked valid", as_sev_es, 0, omits_field(at_information_2), "returned"},
    };
    for (const auto& hostile : cases) {
        reset_machine();
        host h(hostile.status, hostile.vmpl);
        // This comes after the constructor because it changes what that filled in, and after the
        // reset so that a hook from the row before does not reach this one.
        hostile.set_up(h);
        EXPECT_EQ(h.ending_of([&] { boot(h); }), hostile.ending) << hostile.what;
    }
}

TEST_F(SevGuest, HaltsWithAMessageWhenItsPlatformContradictsItself) {
    const std::pair<mischief, const char*> cases[] = {
        {add_blob, "SEV-SNP supported indicated by CC blob, but not SEV status MSR."},
        {[](fake_sev_host& host) {
             add_blob(host);
             // CPUID is honest until the blob pointer is stored and blank afterwards. The start-up
             // thus passes its first tests, and the later comparison with the blob is what fails.
             machine.on_cpuid = [&host](u32 leaf, u32) {
                 return host.record.cc_blob_pointer == 0 ? host.leaves[leaf] : hw::cpuid_result{};
             };
         },
         "SEV-SNP support indicated by CC blob, but not CPUID."},
        {[](fake_sev_host& host) { host.leaves[1].ecx = 0; },
         "RDRAND instruction not supported - no trusted source of randomness available\n"},
    };
    for (const auto& [set_up, message] : cases) {
        reset_machine();
        attach_console();
        fake_sev_host host(as_sev_es);
        set_up(host);
        EXPECT_EQ(host.ending_of([&] { boot(host); }), "halted");
        EXPECT_EQ(console_text(), as_fatal(message));
    }
}

TEST_F(SevGuest, TellsTheHypervisorWhichFeaturesItCannotRunWith) {
    // Bit 2 marks SEV-SNP. With it clear, no other status bit counts as an unhandled feature.
    EXPECT_EQ(snp_unhandled_features(~u64{4}), 0U);
    fake_sev_host host(as_sev_snp | bit(11));
    host.start_guest();
    hw::cpuid(1);

    // Set behind the start-up's back, after the CPUID above has shared the GHCB, so that the gate
    // can report through the page. Bit 11 is a feature the guest handles and must stay out of the
    // report.
    encryption_status |= bit(19) | bit(63);
    EXPECT_EQ(host.ending_of(snp_feature_gate), "(0, 2)");
    // 0x20 is reason 2 in bits 4 to 11 above set 0 in bits 0 to 3. The second value lists the
    // unsupported bits.
    EXPECT_EQ(
        host.ghcb_requests.back(),
        (ghcb_fields{{at_exit_code, 0x8000fffe}, {at_information_1, 0x20}, {at_information_2, bit(19) | bit(63)}}));

    // Version 1 lacks that exit, so the gate falls back to the MSR: 0x20100 is code 0x100 with set
    // 0 from bit 12 and reason 2 from bit 16.
    negotiated_protocol_version = 1;
    EXPECT_EQ(host.ending_of(snp_feature_gate), "(0, 2)");
    EXPECT_EQ(host.msr_requests.back(), 0x20100U);
    // Set and reason are cut to their fields of 4 and 8 bits: 0x13 becomes 3 and 0x1ff becomes
    // 255.
    EXPECT_EQ(host.ending_of([] { request_guest_termination(0x13, 0x1ff); }), "(3, 255)");
}

// As on the UEFI road: the start-up has not run, and the firmware has interrupts on and its own GHCB in the MSR.
TEST_F(SevGuest, ValidatesThroughABusySvsmWithoutDisturbingTheFirmware) {
    fake_sev_host host(as_sev_snp, 2);
    // Without the hook CPUID is answered from the plain leaves below and does not reach the
    // guest's #VC handler.
    machine.on_cpuid = nullptr;
    machine.cpuid_leaves = {{0x80000000, {0x8000001f, 0, 0, 0}}, {0x8000001f, {bit(28) | 2, 51, 0, 0}}};
    machine.msrs[0xc001f000] = address_of(host.calling_area);
    machine.msrs[0xc0010130] = 0x7654000;
    std::vector<u64> touched;
    machine.on_touch = [&](u64 address) { touched.push_back(address); };
    // Three answers that call for another try. Validation has to repeat the call until the list is
    // used up.
    host.svsm_excuses = {0x80000007, 0x80000000, 0x80000007};

    machine.interrupts_on = true;
    // One byte more than a page, so the end is rounded up and two pages are validated. Afterwards
    // the first and last byte of each are touched.
    platform_accept_range(5 * gib, 5 * gib + 0x1001);
    EXPECT_TRUE(machine.interrupts_on);
    EXPECT_EQ(machine.msrs[0xc0010130], 0x7654000U);
    EXPECT_THAT(host.validated_pages, ElementsAre(ghcb, 5 * gib, 5 * gib + 0x1000));
    EXPECT_THAT(touched, ElementsAre(5 * gib, 5 * gib + 0xfff, 5 * gib + 0x1000, 5 * gib + 0x1fff));

    // The second call checks that interrupts found off stay off, and that the CPUID findings of
    // the first call are reused.
    machine.interrupts_on = false;
    machine.cpuid_count = 0;
    platform_accept_range(0x1000, 0x2000);
    EXPECT_FALSE(machine.interrupts_on);
    EXPECT_EQ(machine.cpuid_count, 0U);
}

using PageBits = machine_test;

TEST_F(PageBits, SplitALeafOnceAndChangeOnlyTheOnePage) {
    // The second address lies under another top-level entry than the first, and the third needs a
    // fifth level.
    for (const auto& [levels, leaf] : {std::pair{4U, 6 * mib}, {4U, bit(39) + gib}, {5U, bit(48) + bit(39)}}) {
        reset_machine();
        fake_sev_host host(as_sev);
        use_paging_levels(levels);
        host.start_guest();
        const auto pages_used = [] { return static_cast<page_pool*>(ident_map_params.callback_context)->pool_used; };

        // The offset 0x3456 is rounded down to page 0x3000. Splitting the 2 MiB leaf takes its
        // table from the pool here, so the next change in the same leaf must take none.
        ASSERT_EQ(page_encryption_clear(leaf + 0x3456), 0);
        const u64 used = pages_used();
        // The second change must find the table without CR3 and load it again.
        machine.cr3 = 0;
        ASSERT_EQ(page_presence_clear(leaf + 0x1ff000), 0);
        EXPECT_EQ(pages_used(), used);
        EXPECT_THAT(host.page_events, ElementsAre("touch", "flush", "touch"));

        ASSERT_EQ(machine.cr3, top_level_table);
        // The small leaves keep the flags of the large one, 0x1e3, without the large-page bit
        // 0x80, hence 0x163. Just page 0x3000 loses the encryption bit.
        for (u64 page = leaf; page < leaf + 0x1ff000; page += page_size)
            ASSERT_EQ(leaf_for(machine.cr3, page, levels),
                      page | 0x163 | (page == leaf + 0x3000 ? 0 : fake_encryption_bit));
        EXPECT_EQ(leaf_for(machine.cr3, leaf + 0x1ff000, levels), 0U);
    }
}

TEST_F(PageBits, LeaveTheMapAloneWhenThePoolIsEmpty) {
    fake_sev_host host(as_sev_snp);
    host.start_guest();
    // Mapped while the pool still has pages, so that the failure below comes from the split.
    ident_map_ensure(6 * mib, 8 * mib);
    exhaust_page_pool();
    EXPECT_EQ(page_encryption_clear(6 * mib), error_no_memory);
    EXPECT_EQ(leaf_for(machine.cr3, 6 * mib), 6 * mib | 0x1e3 | fake_encryption_bit);
    // The touch precedes the split; with no table to be had, neither a flush nor a page-state
    // change may follow.
    EXPECT_THAT(host.page_events, ElementsAre("touch"));
}

} // namespace
} // namespace korva::test
