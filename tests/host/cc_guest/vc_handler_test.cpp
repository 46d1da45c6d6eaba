// The two 64-bit #VC handlers, and the CPUID table behind them.
#include "cc_guest/hooks.hpp"
#include "cc_guest/sev/ghcb_lifecycle.hpp"
#include "tests/support/fake_machine/fake_sev_host.hpp"
#include "tests/support/fake_machine/machine_fixture.hpp"

#include <numeric>

namespace korva::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using bytes = std::vector<u8>;
using four_words = std::array<u64, 4>;

constexpr u64 rdtsc_exit = 0x6e, cpuid_exit = 0x72, port_exit = 0x7b, rdtscp_exit = 0x87;
// Eight different bytes, so that a result shows which part of a register was written: IN to AL
// turns the final a8 into 11 and leaves the rest.
constexpr u64 junk = 0xa1a2a3a4a5a6a7a8;
const bytes cpuid_instruction{0x0f, 0xa2};

// Registers not named here are zero, RIP among them, so the RIP after a trap reads as the number
// of bytes skipped.
saved_register_frame frame_with(u64 rax, u64 rcx = junk, u64 rdx = junk) {
    saved_register_frame frame{};
    frame.rax = rax;
    frame.rbx = junk;
    frame.rcx = rcx;
    frame.rdx = rdx;
    return frame;
}

four_words results_in(const saved_register_frame& frame) {
    return {frame.rax, frame.rbx, frame.rcx, frame.rdx};
}

// The host is built but start_guest is not called, which leaves the early handler in charge. It
// asks through the MSR protocol and answers CPUID alone.
class EarlyVcHandler : public machine_test {
protected:
    std::string ending_of(const bytes& instruction, u64 exit_code, u64 rax, u64 rcx = 0) {
        return host.ending_of([&] { host.trap(instruction, exit_code, frame_with(rax, rcx)); });
    }

    fake_sev_host host{as_sev_es};
};

TEST_F(EarlyVcHandler, AnswersCpuidRegisterByRegisterAndNothingElse) {
    host.leaves[6] = {0xf1000000, 2, 3, 4};
    // Bit 40 lies above EAX and must be ignored. The answer 0xf1000000 has its top bit set and
    // must be zero-extended into RAX.
    const saved_register_frame frame = host.trap(cpuid_instruction, cpuid_exit, frame_with(bit(40) | 6));
    EXPECT_EQ(results_in(frame), (four_words{0xf1000000, 2, 3, 4}));
    // One request per register: the leaf in the upper half, the register number from bit 30, the
    // code 0x004 at the bottom. So 0x640000004 asks for EBX of leaf 6.
    EXPECT_THAT(host.msr_requests, ElementsAre(0x600000004, 0x640000004, 0x680000004, 0x6c0000004));

    EXPECT_EQ(ending_of({0x0f, 0x31}, cpuid_exit, 6), "(0, 0)");
    EXPECT_EQ(ending_of(cpuid_instruction, port_exit, 6), "(0, 0)");
}

// The request has no room for a subleaf, so the hypervisor would answer for subleaf 0. Leaves
// whose answer depends on it must end the guest when the subleaf is not 0; the others go through.
TEST_F(EarlyVcHandler, RefusesASubleafThatTheProtocolWouldLose) {
    std::vector<u32> refused;
    for (const u32 first : {0U, 0x80000001})
        for (u32 leaf = first; leaf < first + 0x80; ++leaf)
            if (ending_of(cpuid_instruction, cpuid_exit, leaf, 1) == "(0, 0)")
                refused.push_back(leaf);
    EXPECT_THAT(refused, testing::ElementsAreArray<u32>({0x4, 0x7, 0xb, 0xd, 0xf, 0x10, 0x12, 0x14, 0x17, 0x18, 0x1d,
                                                         0x1e, 0x1f, 0x20, 0x23, 0x24, 0x8000001d}));
    EXPECT_EQ(ending_of(cpuid_instruction, cpuid_exit, 7, 0), "returned");
}

// Leaf 0 needs nothing from the hypervisor once the table is loaded. Leaf 1 has live parts, and a
// zero answer to those is fatal.
TEST_F(EarlyVcHandler, EndsTheGuestWhenTheHypervisorWithholdsLiveValues) {
    ASSERT_TRUE(load_cpuid_table(address_of(&host.cpuid_page)));
    host.tamper_with_msr = [](u64, u64& answer) { answer = 0; };
    EXPECT_EQ(ending_of(cpuid_instruction, cpuid_exit, 0), "returned");
    EXPECT_EQ(ending_of(cpuid_instruction, cpuid_exit, 1), "(1, 5)");
}

// Through the early handler, or the main one.
class CpuidTable : public machine_test, public testing::WithParamInterface<bool> {
protected:
    // All ones from the hypervisor make a live bit that slips into a result visible at once. The
    // XSS register is set to 0 so that a test starts from a known value.
    CpuidTable() {
        for (const u32 leaf : {1U, 4U, 7U, 0xbU, 0x8000001eU})
            host.leaves[leaf] = {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff};
        machine.msrs[0xda0] = 0;
    }

    // Appends in search order behind the entries the host brings along. It has to run before
    // start(), because the guest then works from a copy of its own.
    void add(u32 leaf, u32 subleaf, hw::cpuid_result value, u64 xcr0 = 0, u64 xss = 0) {
        host.cpuid_page.entries[host.cpuid_page.count++] = {leaf,      subleaf,   xcr0,      xss, value.eax,
                                                            value.ebx, value.ecx, value.edx, 0};
    }

    void start() { GetParam() ? host.start_guest() : memory_encryption_startup(&host.record); }

    four_words ask(u32 leaf, u32 subleaf = 0) {
        return results_in(host.trap(cpuid_instruction, cpuid_exit, frame_with(leaf, subleaf)));
    }

    fake_sev_host host{as_sev_snp};
};

// Covers the lookup rules: the first of two equal entries wins (41, not 42), a leaf without
// subleaves matches whatever subleaf is asked (6), and a missing entry gives zeros.
TEST_P(CpuidTable, TakesFromTheHypervisorOnlyWhatNamesTheProcessor) {
    add(4, 0, {40, 0, 0, 0});
    add(4, 1, {41, 0, 0, 0});
    add(4, 1, {42, 0, 0, 0});
    add(6, 9, {60, 0, 0, 0});
    add(7, 0, {0, 0, 0x11, 0});
    add(7, 1, {0, 0, 0x01, 0});
    add(0xb, 1, {1, 2, 3, 4});
    start();

    EXPECT_EQ(ask(4, 1), (four_words{41, 0, 0, 0}));
    EXPECT_EQ(ask(4, 2), four_words{});
    EXPECT_EQ(ask(6, 3), (four_words{60, 0, 0, 0}));
    // The hypervisor supplies the top byte of EBX and bit 9 of EDX; the rest is the table's. Bit
    // 27 of ECX follows CR4 and is still clear.
    EXPECT_EQ(ask(1), (four_words{0xa00f11, 0xff000000, bit(30), bit(9)}));
    // The table says 0x11, but bit 4 mirrors the protection-key bit in CR4, which is off here.
    // Once it is on, even subleaf 1 with 0x01 reads 0x11.
    EXPECT_EQ(ask(7), (four_words{0, 0, 0x01, 0}));
    EXPECT_EQ(ask(0xb, 1), (four_words{1, 2, 3, 0xffffffff}));
    // A missing subleaf within the limit still gets its live EDX. Beyond the limits set below, the
    // same question gives four zeros.
    EXPECT_EQ(ask(0xb, 2), (four_words{0, 0, 0, 0xffffffff}));
    EXPECT_EQ(ask(0x8000001e), (four_words{0xffffffff, 0xff, 0xff, 0}));

    machine.cr4 = cr4_osxsave | cr4_protection_keys;
    EXPECT_EQ(ask(1)[2], bit(30) | bit(27));
    EXPECT_EQ(ask(7, 1)[2], 0x11U);

    cpuid_table_max_standard = 0xa;
    cpuid_table_max_extended = 0x8000001d;
    EXPECT_EQ(ask(0xb, 2), four_words{});
    EXPECT_EQ(ask(0x8000001e), four_words{});
}

// Entries for subleaves 0 and 1 count when their XCR0 is 1 or 3 and their XSS is 0, so the two
// with 0xbad are passed over. The sizes in them are not used but computed from the component
// entries.
TEST_P(CpuidTable, SizesTheXsaveAreaForWhatIsSwitchedOn) {
    add(0xd, 0, {0xbad, 0, 0, 0}, 7);
    add(0xd, 0, {0xbad, 0, 0, 0}, 3, 0x800);
    add(0xd, 0, {0x207, 0, 0, 0}, 3);
    add(0xd, 1, {0x8, 0, 0, 0}, 1);
    add(0xd, 9, {8, 2432, 0, 0});
    add(0xd, 2, {256, 576, 0, 0});
    add(0xd, 2, {9999, 9999, 0, 0});
    add(0xd, 11, {16, 0, 1, 0});
    // Not a component: taken modulo 64 it would pass for component 3, which the last check needs
    // to be missing.
    add(0xd, 64 + 3, {1, 1, 0, 0});
    start();
    const auto ending_for = [&](u32 subleaf) { return host.ending_of([&] { ask(0xd, subleaf); }); };

    machine.xcr0 = 0x207;
    EXPECT_EQ(ask(0xd, 0), (four_words{0x207, 576, 0, 0})) << "XCR0 does not count before OSXSAVE";
    machine.cr4 = cr4_osxsave;
    machine.msrs[0xda0] = bit(11);
    // The standard format ends where the furthest component ends: 2432 + 8 = 2440. Component 11
    // belongs to XSS and does not count here.
    EXPECT_EQ(ask(0xd, 0)[1], 2440U);
    // The compacted format packs the components behind the 576 bytes of legacy area and header, so
    // sizes are added and offsets ignored: 256 + 8 + 16 more.
    EXPECT_EQ(ask(0xd, 1)[1], 576U + 256 + 8 + 16);
    EXPECT_EQ(ask(0xd, 2)[1], 576U);

    // The host brings four entries, so index 7 is the fourth one added, subleaf 1. With 0x2 there
    // is XSAVEC but no XSAVES, so the XSS component drops out; 0x5 has neither, and the size
    // cannot be computed.
    u32& compacted_forms = guest_cpuid_table.entries[7].eax;
    compacted_forms = 0x2;
    EXPECT_EQ(ask(0xd, 1)[1], 576U + 256 + 8);
    compacted_forms = 0x5;
    EXPECT_EQ(ending_for(1), "(0, 0)");
    // Switches on component 3, for which the table has no entry; a size that is too small would be
    // worse than an end.
    machine.xcr0 = 0xf;
    EXPECT_EQ(ending_for(0), "(0, 0)");
}

INSTANTIATE_TEST_SUITE_P(, CpuidTable, testing::Bool(), [](const auto& info) { return info.param ? "Main" : "Early"; });

class MainVcHandler : public EarlyVcHandler {
protected:
    MainVcHandler() { host.start_guest(); }
};

// The information word holds the port from bit 16, the address size in bits 7 to 9, the operand
// size in bits 4 to 6, repetition in bit 3 and input in bit 0. Thus 0x0710221 reads 16 bits from
// port 0x71. REX.W does not widen the port access: 0x48 0xef still sends 32 bits.
TEST_F(MainVcHandler, ShowsAndChangesOnlyThePortInstructionsOwnBits) {
    const struct {
        bytes instruction;
        u64 information, sent, rax;
    } cases[] = {
        {{0xe4, 0x80}, 0x0800211, 0, 0xa1a2a3a4a5a6a711},
        {{0x66, 0xe5, 0x71}, 0x0710221, 0, 0xa1a2a3a4a5a62211},
        {{0xed}, 0x3f80241, 0, 0x44332211},
        {{0xf3, 0x67, 0xec}, 0x3f80119, 0, 0xa1a2a3a4a5a6a711},
        {{0xee}, 0x3f80210, 0xa8, junk},
        {{0x66, 0xef}, 0x3f80220, 0xa7a8, junk},
        {{0x48, 0xef}, 0x3f80240, 0xa5a6a7a8, junk},
        {{0xe7, 0xff}, 0x0ff0240, 0xa5a6a7a8, junk},
    };
    hw::cpuid(1); // leaves the page with valid bits that are not to be sent again
    for (const auto& [instruction, information, sent, rax] : cases) {
        // DX is the low 16 bits of 0x1203f8, so the port must come out as 0x3f8.
        const saved_register_frame frame = host.trap(instruction, port_exit, frame_with(junk, junk, 0x1203f8));
        // Compares the whole set of valid fields, so a register sent without need fails as well.
        // OUT shows just the bytes written, and IN shows 0.
        EXPECT_EQ(
            host.ghcb_requests.back(),
            (ghcb_fields{
                {at_exit_code, port_exit}, {at_information_1, information}, {at_information_2, 0}, {at_rax, sent}}));
        EXPECT_EQ(results_in(frame), (four_words{rax, junk, junk, 0x1203f8}));
        EXPECT_EQ(frame.rip, instruction.size());
    }
}

TEST_F(MainVcHandler, SendsALongStringABufferAtATime) {
    bytes text(5000);
    std::iota(text.begin(), text.end(), 1);
    saved_register_frame frame = frame_with(0, text.size(), 0x3f8);
    frame.rsi = address_of(text.data());
    // The buffer takes 2032 bytes, and 2032 + 2032 + 936 = 5000. RIP stays put while a count
    // remains, so the instruction traps again for the rest. A count of 0 also completes.
    for (const auto& [count, rip] : {std::pair{2032U, 0U}, {2032, 0}, {936, 2}, {0, 2}}) {
        frame = host.trap(bytes{0xf3, 0x6e}, port_exit, frame);
        EXPECT_EQ(host.ghcb_requests.back()[at_information_1], 0x3f80e1cU);
        EXPECT_EQ(host.ghcb_requests.back()[at_information_2], count);
        EXPECT_EQ(frame.rip, rip);
    }
    EXPECT_EQ(host.port_output, text);
    EXPECT_EQ(frame.rsi, address_of(text.data()) + text.size());
}

// 509 elements of 4 bytes are one more than the buffer holds, so 508 are moved and one is left.
// Flag 0x400 makes the addresses fall from 2036 to 4, while the bytes inside an element keep their
// order.
TEST_F(MainVcHandler, MovesStringsDownwardsAndSingly) {
    bytes memory(2040);
    saved_register_frame frame = frame_with(0, 509, 0x1f0);
    frame.rflags = 0x400;
    frame.rdi = address_of(&memory[2036]);
    frame = host.trap(bytes{0xf2, 0x6d}, port_exit, frame);
    EXPECT_EQ(host.ghcb_requests.back()[at_information_1], 0x1f0024dU);
    EXPECT_THAT(bytes(memory.end() - 8, memory.end()), ElementsAre(0x55, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x44));
    // The lowest element moved starts at 8; byte 7 belongs to the one still to come and must be
    // untouched.
    EXPECT_THAT(bytes(&memory[7], &memory[9]), ElementsAre(0, 0x44));
    EXPECT_EQ(frame.rdi, address_of(&memory[4]));
    EXPECT_EQ(frame.rcx, 1U);

    // Without a repeat prefix RCX is no count: one 2-byte element goes out and the 50 stays.
    frame.rcx = 50;
    frame.rsi = address_of(&memory[2038]);
    frame = host.trap(bytes{0x66, 0x6f}, port_exit, frame);
    EXPECT_THAT(host.port_output, ElementsAre(0x33, 0x44));
    EXPECT_EQ(frame.rsi, address_of(&memory[2036]));
    EXPECT_EQ(frame.rcx, 50U);
    EXPECT_EQ(frame.rip, 2U);
}

// Subleaf 1 of leaf 0xd needs XSS, and whether that exists is asked with a CPUID of leaf 7. This
// traps inside the handler and uses the same GHCB, so the outer request must still be complete
// afterwards.
TEST_F(MainVcHandler, SendsAWholeCpuidRequestEvenWhenItsFeatureTestTraps) {
    host.leaves[7].ecx = bit(7);
    host.leaves[0xd] = {1, 2, 3, 4};
    machine.cr4 = cr4_osxsave;
    machine.xcr0 = 7;
    machine.msrs[0xda0] = 0x1800;
    ghcb_fields expected{{at_exit_code, cpuid_exit},
                         {at_information_1, 0},
                         {at_information_2, 0},
                         {at_rax, 0xd},
                         {at_rcx, 1},
                         {at_xcr0, 7},
                         {at_xss, 0x1800}};

    const saved_register_frame frame = host.trap(bytes{0x66, 0x0f, 0xa2}, cpuid_exit, frame_with(0xd, 1));
    EXPECT_GT(host.ghcb_requests.size(), 1U);
    EXPECT_EQ(host.ghcb_requests.back(), expected);
    EXPECT_EQ(results_in(frame), (four_words{1, 2, 3, 4}));
    EXPECT_EQ(frame.rip, 3U);

    // Subleaf 0 depends on XCR0 alone, so XSS must not be marked valid, although the request
    // before had sent it.
    hw::cpuid(0xd, 0);
    expected[at_rcx] = 0;
    expected.erase(at_xss);
    EXPECT_EQ(host.ghcb_requests.back(), expected);
}

TEST_F(MainVcHandler, TakesTheTimeFromTheHypervisorUnlessTheCounterIsSecure) {
    machine.time_stamp = 0x500000006;
    EXPECT_EQ(results_in(host.trap(bytes{0x0f, 0x31}, rdtsc_exit, frame_with(0))), (four_words{6, junk, junk, 5}));
    EXPECT_EQ(results_in(host.trap(bytes{0x0f, 0x01, 0xf9}, rdtscp_exit, frame_with(0))), (four_words{6, junk, 7, 5}));
    // Bit 11 says the counter is secure. A trap on RDTSC then contradicts the status and ends the
    // guest before a request goes out, so the count stays at 2.
    encryption_status |= bit(11);
    EXPECT_EQ(ending_of({0x0f, 0x31}, rdtsc_exit, 0), "(0, 0)");
    EXPECT_EQ(host.ghcb_requests.size(), 2U);
}

// Opcode and exit code must agree in full, as the last row with bit 32 set shows. RDMSR with its
// own code is refused too, and so are 15 prefix bytes, which use up the longest possible
// instruction without an opcode.
TEST_F(MainVcHandler, RefusesAnExceptionThatDoesNotFitItsInstruction) {
    const std::pair<bytes, u64> cases[] = {
        {cpuid_instruction, port_exit},
        {cpuid_instruction, rdtsc_exit},
        {{0xec}, cpuid_exit},
        {{0xe8, 0, 0, 0, 0}, port_exit},
        {{0x0f, 0x31}, rdtscp_exit},
        {{0x0f, 0x01, 0xf8}, rdtscp_exit},
        {{0x0f, 0x01, 0xf9}, rdtsc_exit},
        {{0x0f, 0x32}, 0x7c},
        {bytes(15, 0x66), port_exit},
        {cpuid_instruction, bit(32) | cpuid_exit},
    };
    for (const auto& [instruction, exit_code] : cases)
        EXPECT_EQ(ending_of(instruction, exit_code, 0), "(0, 0)") << testing::PrintToString(instruction);

    // Goes straight to the handler, since trap() would supply a readable instruction. The zero RIP
    // must end in an orderly termination.
    saved_register_frame with_unreadable_rip{};
    EXPECT_EQ(host.ending_of([&] { vc_main_handler(&with_unreadable_rip, 0x41); }), "(0, 0)");
    EXPECT_THAT(host.ghcb_requests, IsEmpty());
}

TEST_F(MainVcHandler, RefusesAnAnswerThatFailsOrLacksAResult) {
    // Lists the registers each instruction needs back. Losing one of them ends the guest, while
    // losing another changes nothing. RCX is 0, so the repeated input moves nothing to the zero
    // RDI.
    const struct {
        bytes instruction;
        u64 exit_code;
        std::vector<u32> results;
    } cases[] = {{{0xec}, port_exit, {at_rax}},
                 {{0xee}, port_exit, {}},
                 {{0xf3, 0x6c}, port_exit, {}},
                 {cpuid_instruction, cpuid_exit, {at_rax, at_rbx, at_rcx, at_rdx}},
                 {{0x0f, 0x31}, rdtsc_exit, {at_rax, at_rdx}},
                 {{0x0f, 0x01, 0xf9}, rdtscp_exit, {at_rax, at_rcx, at_rdx}}};
    for (const auto& [instruction, exit_code, results] : cases) {
        for (const u32 missing : {at_rax, at_rbx, at_rcx, at_rdx}) {
            host.tamper_with_ghcb = [=](ghcb_fields& answer) { answer.erase(missing); };
            EXPECT_EQ(ending_of(instruction, exit_code, 0),
                      std::ranges::count(results, missing) ? "(0, 0)" : "returned");
        }
        // An exception the hypervisor may raise, vector 13, still ends the guest at this point
        // instead of returning to the instruction.
        host.tamper_with_ghcb = [](ghcb_fields& answer) {
            answer[at_information_1] = 1;
            answer[at_information_2] = 0x80000b0d;
        };
        EXPECT_EQ(ending_of(instruction, exit_code, 0), "(0, 0)");
    }
}

// The status is the low half of information 1, so bit 32 alone means success. In 0x1280000b0d,
// 0x0d is the vector, bits 8 to 10 the type 3, bit 11 announces the error code 0x12 in the upper
// half, and bit 31 makes the event valid. Without bit 11, as in 0x1280000306, the error code stays
// 0.
TEST(GhcbResult, AllowsTheHypervisorOnlyTwoExceptions) {
    using enum ghcb_exit_result;
    const struct {
        u64 status, event;
        ghcb_exit_result result;
        u64 vector, error_code;
    } cases[] = {
        {bit(32), junk, exit_ok, 0, 0},
        {1, 0x1280000b0d, exit_exception, 13, 0x12},
        {1, 0x1280000306, exit_exception, 6, 0},
        {1, 0x80000b0e, exit_hypervisor_error, 0, 0},
        {1, 0x00000b0d, exit_hypervisor_error, 0, 0},
        {1, 0x8000040d, exit_hypervisor_error, 0, 0},
        {2, 0x80000b0d, exit_hypervisor_error, 0, 0},
    };
    for (const auto& [status, event, result, vector, error_code] : cases) {
        // The offsets count bytes and the fields are 8 bytes wide, hence the division.
        ghcb_block.fields[at_information_1 / 8] = status;
        ghcb_block.fields[at_information_2 / 8] = event;
        vc_context context{};
        EXPECT_EQ(ghcb_result_check(&ghcb_block, &context), result) << std::hex << event;
        EXPECT_EQ(context.exception_vector, vector);
        EXPECT_EQ(context.exception_error_code, error_code);
    }
}

} // namespace
} // namespace korva::test
