// The image as a confidential guest, against the model of its host. The model's rules hold in every one of these boots;
// the last tests show that they bite.
#include "runtime/efi_records.hpp"
#include "tests/support/confidential_host/firmware_tables.hpp"
#include "tests/support/confidential_host/host.hpp"
#include "tests/support/confidential_host/tdx_host.hpp"
#include "tests/support/direct_loader/direct_loader.hpp"
#include "tests/support/emulation/ovmf.hpp"

#include <gmock/gmock.h>

namespace korva::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Values;

// The places of the made-up EFI tables, in low memory away from the image.
constexpr u64 system_table_address = 0x30000;
constexpr u64 efi_map_address = 0x31000;
// Above the image's working area. With EFI the kernel goes here or higher.
constexpr u64 free_memory_start = 22 * mib;
// The kernel's memory. Pages in this stretch from its base must be accepted by the time it runs,
// and pending ones outside it must not be.
constexpr u64 kernel_area_size = 4 * mib;
constexpr char nokaslr_warning[] = "\n\nKASLR disabled: 'nokaslr' on cmdline.\n\n";

// Runs of pending units, and accepted ones between them, wherever the kernel may go.
unaccepted_table scattered_units(u32 unit, unsigned period) {
    // One flag for each unit from 22 MiB to the end of RAM.
    unaccepted_table table{free_memory_start, unit, std::vector<bool>((guest_ram_size - free_memory_start) / unit)};
    // The first three units of each period are pending. With units of 32 KiB and a period of 47
    // that is 96 KiB in every 1504, so a kernel of 4 MiB meets several runs. With a period of 3
    // the condition holds for each unit, and all of them are pending.
    for (usize i = 0; i < table.pending.size(); ++i)
        table.pending[i] = i % period < 3;
    return table;
}

// A boot through one of the direct entries: the members up to `start` are for a test to change.
struct direct_boot {
    // Sets up a guest that should boot. Where the technology has an encryption bit, the loader's
    // page tables need it from the start, as the guest's memory is read through them.
    direct_boot(technology kind, entry_mode entry) : setting(kind), has_cc_blob(setting.has_snp()) {
        loader.entry = entry;
        loader.page_table_bits = setting.has_encryption_bit() ? encryption_bit : 0;
        loader.record.display_info.text_columns = 80;
        loader.record.display_info.text_rows = 25;
        // SEV-SNP goes page by page, and each page costs the model some milliseconds.
        if (setting.has_snp())
            unaccepted = scattered_units(32 * kib, 47);
        if (kind == technology::tdx)
            unaccepted = scattered_units(2 * mib, 3);
    }

    platform setting;
    direct_loader loader;
    // Starts out true for SEV-SNP guests. Either this or a pending unit makes start() pose as EFI,
    // because both the blob and the table of unaccepted memory are found through EFI's tables.
    bool has_cc_blob;
    // The test's own copy, which the guest does not change. It still tells finish() what was
    // pending at the start.
    unaccepted_table unaccepted;

    // Builds the host from the members above, so changes to them have to come before this call,
    // and changes to the machine after it. The EFI part is placed in the loader first because the
    // host is made from the loader's options.
    confidential_host& start() {
        const bool has_efi = has_cc_blob || !unaccepted.pending.empty();
        if (has_efi)
            pose_as_efi();
        host.emplace(setting, loader.loading_options());
        // The firmware of a TD cannot clear CR4.MCE, which the loader's ROM would do for the 64-bit entry.
        if (setting.kind == technology::tdx && loader.entry != entry_mode::protected_32) {
            // The launch block is data in the guest's memory, so it can be altered once the host
            // exists and before the guest runs.
            auto launch = host->vm.read<launch_block>(launch_block_address);
            launch.cr4 |= CR4_MCE;
            host->vm.write(launch_block_address, launch);
        }

        // The loader's ROM runs on through the encrypted view, where there is only RAM.
        const bytes rom = read_file(built_file("direct_loader.rom"));
        // The copy ends exactly at 1 MiB, where the ROM itself appears to the processor, so
        // execution goes on at the same addresses after the view changes.
        std::ranges::copy(rom, host->vm.ram.at(mib - rom.size(), rom.size()).begin());
        host->vm.enable_encrypted_view();

        if (has_cc_blob)
            write_snp_pages(host->vm, setting);
        if (has_efi)
            write_efi_tables(host->vm, system_table_address, has_cc_blob, unaccepted);
        // Brings the model's page states into line with the table that the guest reads. If they
        // differed, the guest would touch pages it has no way of knowing about, or accept pages
        // twice.
        for (u64 i = 0, start = unaccepted.base; i < unaccepted.pending.size(); ++i, start += unaccepted.unit)
            if (unaccepted.pending[i])
                host->pages.leave_unaccepted(start, start + unaccepted.unit);
        // The image runs at two places, first where it was loaded and then where it has copied
        // itself to, so the model has to watch both.
        host->watch_image(loader.image_address);
        host->watch_image(loader.copy_address());
        return *host;
    }

    // Fails the test unless the kernel finds all sound, in memory that was accepted just where it had to be.
    kernel_report finish() {
        // A halt is reported with its address instead of a failed comparison, since nothing after
        // it would make sense.
        if (host->run() != outcome::kernel_entered)
            throw std::runtime_error("the guest halted at " + hex(host->vm.cpu.rip));
        const kernel_report report = host->let_kernel_report();
        EXPECT_TRUE(report.sound());

        const u64 base = report.number("physical base");
        for (u64 page = 0; page < guest_ram_size; page += page_size) {
            // A page should still be pending if it was at the start and lies outside the kernel's
            // 4 MiB. The comparison works both ways: it catches a page that the kernel needs and
            // was not given, and one that was accepted without need.
            const bool pending = unaccepted.marks(page) && (page < base || page >= base + kernel_area_size);
            if (pending != (host->pages.of(page) == page_state::unaccepted))
                throw std::runtime_error(hex(page) + " has the wrong state for a kernel at " + hex(base));
        }
        return report;
    }

    // The image counts it, and prints the count just before the hand-over.
    void send_nmi_during_unpacking() {
        // The decompressor runs in the copy, so its address counts from there. Call this after
        // start() and before finish(), which runs the guest on from this point.
        const u64 unpacking = loader.copy_address() + host->code.offset_of("ZSTD_decompressBlock_internal");
        ASSERT_EQ(host->run(unpacking), outcome::address_reached);
        host->vm.debugger.monitor("nmi");
    }

    // Empty until start() is called.
    std::optional<confidential_host> host;

private:
    void pose_as_efi() {
        // A memory map of a single entry: free memory from 22 MiB to the end of RAM. The kernel
        // can therefore be placed nowhere else, and this is just the stretch that the table of
        // pending units covers.
        const efi::memory_descriptor free_memory{efi::memory_type::conventional,
                                                 0,
                                                 free_memory_start,
                                                 0,
                                                 (guest_ram_size - free_memory_start) / page_size,
                                                 0};
        loader.place(efi_map_address, bytes_of(free_memory));
        firmware_info& firmware = loader.record.firmware_info;
        firmware.loader_signature = loader_signature_efi64;
        // The low halves are enough, as both addresses lie below 4 GiB.
        firmware.system_table_low = system_table_address;
        firmware.map_address_low = efi_map_address;
        // One descriptor, so its size and the size of the map are the same.
        firmware.map_descriptor_bytes = firmware.map_total_bytes = sizeof free_memory;
    }
};

// The count is 1 because the tests send a single NMI.
constexpr char nmi_message[] = "Spurious early NMIs ignored: 1\n";

class ConfidentialBoot : public testing::TestWithParam<entry_mode> {};

INSTANTIATE_TEST_SUITE_P(, ConfidentialBoot, Values(entry_mode::protected_32, entry_mode::long_4_levels),
                         [](const auto& test) { return test.index == 0 ? "From32BitEntry" : "From64BitEntry"; });

TEST_P(ConfidentialBoot, SevMapsEverythingEncrypted) {
    direct_boot boot(technology::sev, GetParam());
    boot.start();
    // The loader enters with fewer levels, so the image has made the switch itself.
    EXPECT_EQ(boot.finish().number("paging levels"), 5U);
}

TEST_P(ConfidentialBoot, SevEsPrintsThroughTheGhcb) {
    direct_boot boot(technology::sev_es, GetParam());
    // The first option provokes a warning, so that there is something to print. The second keeps
    // the image at four levels.
    boot.loader.command_line += " nokaslr no5lvl";
    const confidential_host& host = boot.start();
    EXPECT_EQ(boot.finish().before_kernel(), nokaslr_warning);
    // Compared with what the host received as well as with what the report holds.
    EXPECT_EQ(host.log.serial_output, nokaslr_warning);
}

TEST_P(ConfidentialBoot, SevEsReportsAStrayNmiWhileItStillCan) {
    direct_boot boot(technology::sev_es, GetParam());
    const confidential_host& host = boot.start();
    boot.send_nmi_during_unpacking();
    boot.finish();
    EXPECT_EQ(host.log.serial_output, nmi_message);
}

TEST_P(ConfidentialBoot, SnpBelievesItsCpuidPageAndValidatesTheKernelsMemory) {
    direct_boot boot(technology::snp, GetParam());
    boot.setting.hypervisor_leaves.erase(7); // denies five-level paging
    // The shift by 4 changes the answer in EBX of the encryption leaf. Page tables built from it
    // would carry the wrong bit, and the boot would fail.
    if (GetParam() != entry_mode::protected_32)
        boot.setting.hypervisor_leaves[encryption_leaf][1] -= 4; // misplaces the encryption bit
    const confidential_host& host = boot.start();
    // Five levels, although the hypervisor denies them, mean that the answer was taken from the
    // CPUID page.
    EXPECT_EQ(boot.finish().number("paging levels"), 5U);
    EXPECT_EQ(host.vm.read<boot_parameters>(boot.loader.record_address).cc_blob_pointer, cc_blob_address);
}

TEST_P(ConfidentialBoot, SnpHasABusySvsmValidateForIt) {
    direct_boot boot(technology::snp_under_svsm, GetParam());
    const confidential_host& host = boot.start();
    boot.finish();
    // Calls that the busy SVSM put off have to be repeated. Several of them show that the retrying
    // was really exercised.
    EXPECT_GT(host.log.svsm_calls_put_off, 4U);
}

// The loader enters with four levels, so the image switches to five, under the TDX module's rules for CR4 and EFER.
TEST_P(ConfidentialBoot, TdxPrintsThroughTheVmmAndAcceptsTheKernelsMemory) {
    direct_boot boot(technology::tdx, GetParam());
    const confidential_host& host = boot.start();
    boot.send_nmi_during_unpacking();
    EXPECT_EQ(boot.finish().number("paging levels"), 5U);
    EXPECT_EQ(host.log.serial_output, nmi_message);
    // The kernel's 4 MiB consist of two units of 2 MiB. One is accepted as a large page. The other
    // is refused at that size, and since finish() finds it accepted all the same, the image went
    // on with smaller pages.
    EXPECT_EQ(host.log.large_pages_accepted, 1U);
    EXPECT_EQ(host.log.large_pages_refused, 1U);
}

// With a wrong encryption bit, what was stored through the old view reads as something else through the new.
TEST_P(ConfidentialBoot, SevHaltsWhenItsNewPageTablesShowOtherBytes) {
    direct_boot boot(technology::sev, GetParam());
    confidential_host& host = boot.start();
    const bool in_32_bit_code = GetParam() == entry_mode::protected_32;
    // The 32-bit check runs where the image was loaded, the 64-bit one in the copy. The check and
    // its scratch variable have to be taken from the same place.
    const u64 image = in_32_bit_code ? boot.loader.image_address : boot.loader.copy_address();
    const u64 check =
        image + host.code.offset_of(in_32_bit_code ? "check_encryption_bit_32" : "expect_same_view_through");
    const u64 scratch = image + host.code.offset_of("encryption_check_scratch");
    ASSERT_EQ(host.run(check), outcome::address_reached);

    // A write to CR4 comes first, which the model lets the processor execute.
    host.vm.debugger.add_watchpoint(scratch, scratch + 1);
    while (host.vm.debugger.resume() == stop_reason::breakpoint)
        host.vm.debugger.step();
    host.vm.debugger.remove_watchpoint(scratch, scratch + 1);
    // One bit changed in RAM behind the guest's back is enough to make the two views differ.
    host.vm.ram.at(scratch, 1)[0] ^= 1;
    EXPECT_EQ(host.run(), outcome::halted);
    // The guest must have halted within 256 bytes of the check's start. The subtraction is
    // unsigned, so an address before the check wraps to a huge number and fails too.
    EXPECT_LT(host.vm.cpu.rip - check, 0x100U);
}

// On a processor with SEV, before it learns that it is not encrypted, the image cannot yet serve a page fault.
TEST(ConfidentialLoader, NeedNotMapTheBootDataOfAGuestThatIsNotEncrypted) {
    constexpr u64 unmapped = 120 * mib;
    constexpr u8 payload[16]{};
    direct_boot boot(technology::sev_unused, entry_mode::long_4_levels);
    boot.loader.place_node(unmapped, node_type_option_rom, payload);
    boot.start();
    // The node was not mapped when the image started, and yet the kernel is told of it.
    EXPECT_THAT(boot.finish().values("boot data"), ElementsAre(HasSubstr(hex(unmapped))));
}

TEST(ConfidentialLoader, MayEnterWithFiveLevelsAndNoCcBlob) {
    direct_boot boot(technology::snp, entry_mode::long_5_levels);
    // The pending units remain, so start() still poses as EFI, but its tables hold no blob.
    boot.has_cc_blob = false;
    boot.loader.command_line += " no5lvl";
    boot.start();
    // The loader entered with five levels, so the image has to step down.
    EXPECT_EQ(boot.finish().number("paging levels"), 4U);
}

class ConfidentialUefiBoot : public testing::TestWithParam<technology> {};

// Picked by index, so the order must match that of the values below.
constexpr const char* uefi_guests[] = {"Snp", "SnpUnderSvsm", "Tdx"};

INSTANTIATE_TEST_SUITE_P(, ConfidentialUefiBoot, Values(technology::snp, technology::snp_under_svsm, technology::tdx),
                         [](const auto& test) { return uefi_guests[test.index]; });

// OVMF itself runs as an ordinary guest; the model intercepts only the image.
TEST_P(ConfidentialUefiBoot, AcceptsOrMarksEveryUnacceptedPage) {
    platform setting(GetParam());
    setting.firmware_serves_vc = true;
    const bytes image = read_file(built_file("korva.img"));
    confidential_host host(setting, ovmf_machine(ovmf::x64, "max", guest_ram_size) +
                                        fat_disk(loader_files("confidential_loader", image, "")));

    // The guest is stopped twice on its way. At this first stop, before the image starts, its
    // pages are given their states.
    ASSERT_EQ(host.run(meeting_before_start), outcome::address_reached);
    // The file begins with the setup program, and what the direct loader uses is its tail. The
    // difference in size leads from the start of the file, in RDI, to that part.
    host.watch_image(host.vm.cpu.rdi + image.size() - direct_loader().image.size());
    write_snp_pages(host.vm, setting);
    for (const auto [start, end] : unaccepted_in_map)
        host.pages.leave_unaccepted(start, end);

    // At the second stop the boot services have ended, and the mappings left by the firmware,
    // which were made for an ordinary guest, get the encryption bit.
    ASSERT_EQ(host.run(meeting_after_boot_services), outcome::address_reached);
    if (setting.has_encryption_bit())
        host.vm.encrypt_firmware_mappings();

    ASSERT_EQ(host.run(), outcome::kernel_entered);
    // These two stretches are too far from what the image needed to be accepted, so they have to
    // reach the kernel still pending.
    EXPECT_TRUE(host.pages.all_are(page_state::unaccepted, 32 * mib, 38 * mib));
    EXPECT_TRUE(host.pages.all_are(page_state::unaccepted, 50 * mib, 54 * mib));
    // RSI points to the boot parameters at the kernel's entry. A TD has no blob, so the field has
    // to be zero there.
    EXPECT_EQ(host.vm.read<boot_parameters>(host.vm.cpu.rsi).cc_blob_pointer, setting.has_snp() ? cc_blob_address : 0);
    EXPECT_TRUE(host.let_kernel_report().sound());
}

constexpr auto name_of_case = [](const auto& test) { return test.param.name; };

struct hostile_case {
    const char* name;
    // A plain function pointer, which works because the lambdas in the table capture nothing.
    void (*arrange)(platform&);
};

class HostileHost : public testing::TestWithParam<hostile_case> {};

// The first case changes the code in the low bits of an answer, so a CPUID answer with code 5
// arrives as 7. The second sets a bit that must be zero. The third ends the extended leaves at
// 0x8000001e, one short of the leaf that describes encryption, and the fourth clears that leaf's
// bit for SEV. The last makes an MSR access exit, where the early handler knows just CPUID.
const hostile_case hostile_cases[] = {
    {"WrongAnswerCode", [](platform& host) { host.falsify_answer = [](u64 answer) { return answer ^ 2; }; }},
    {"ReservedBitInAnswer", [](platform& host) { host.falsify_answer = [](u64 answer) { return answer | bit(29); }; }},
    {"EncryptionLeafHidden", [](platform& host) { host.hypervisor_leaves[0x80000000][0] = 0x8000001e; }},
    {"SevDenied", [](platform& host) { host.hypervisor_leaves[encryption_leaf][0] &= ~bit(1); }},
    {"ExitOtherThanCpuid", [](platform& host) { host.intercepts_all_msrs = true; }},
};

INSTANTIATE_TEST_SUITE_P(, HostileHost, testing::ValuesIn(hostile_cases), name_of_case);

TEST_P(HostileHost, IsAskedForTerminationByThe32BitEntry) {
    direct_boot boot(technology::sev_es, entry_mode::protected_32);
    GetParam().arrange(boot.setting);
    confidential_host& host = boot.start();
    EXPECT_EQ(host.run(), outcome::halted);
    EXPECT_EQ(host.log.termination, (termination_request{0, 0}));
    // Still outside long mode, so it was the 32-bit code that gave up and not a later check.
    EXPECT_FALSE(host.vm.in_long_mode());
}

TEST(MisconfiguredGuest, NamesItsUnsupportedSnpFeaturesThroughTheGhcb) {
    constexpr u64 restricted_injection = bit(5), debug_swap = bit(7), yet_to_be_defined = bit(40);
    direct_boot boot(technology::snp, entry_mode::long_4_levels);
    boot.setting.snp_features = restricted_injection | debug_swap | yet_to_be_defined;
    confidential_host& host = boot.start();
    EXPECT_EQ(host.run(), outcome::halted);
    // The request lists what the image does not support. Bit 7 was set as well but is missing
    // here, because the image can live with it.
    EXPECT_EQ(host.log.termination, (termination_request{0, 2, restricted_injection | yet_to_be_defined}));
}

struct version_window {
    const char* name;
    technology kind;
    u64 lowest, highest;
    std::optional<termination_request> ending; // none: the guest boots
};

class GhcbVersionWindow : public testing::TestWithParam<version_window> {};

// The host's range has to overlap the guest's. Version 1 alone is enough for SEV-ES but not for
// SEV-SNP, which ends with code 2. The ranges 3 to 5 and 0 to 0 leave no version in common, above
// and below, and end with code 1.
const version_window version_windows[] = {
    {"OnlyVersion1UnderSevEs", technology::sev_es, 1, 1, {}},
    {"OnlyVersion1UnderSnp", technology::snp, 1, 1, termination_request{0, 2}},
    {"AboveTheGuests", technology::sev_es, 3, 5, termination_request{0, 1}},
    {"BelowTheGuests", technology::sev_es, 0, 0, termination_request{0, 1}},
};

INSTANTIATE_TEST_SUITE_P(, GhcbVersionWindow, testing::ValuesIn(version_windows), name_of_case);

TEST_P(GhcbVersionWindow, DecidesWhetherTheGuestMayGoOn) {
    direct_boot boot(GetParam().kind, entry_mode::long_4_levels);
    boot.setting.lowest_version = GetParam().lowest;
    boot.setting.highest_version = GetParam().highest;
    confidential_host& host = boot.start();
    // Without an expected ending the guest has to boot with all of the usual checks.
    if (!GetParam().ending) {
        boot.finish();
        return;
    }
    EXPECT_EQ(host.run(), outcome::halted);
    EXPECT_EQ(host.log.termination, GetParam().ending);
}

// There is no console yet, so the message is read from the argument.
TEST(MisconfiguredGuest, HaltsOnACcBlobWithoutSnp) {
    direct_boot boot(technology::sev_es, entry_mode::long_4_levels);
    // The constructor left this false, because SEV-ES has no blob. Setting it also brings in the
    // EFI tables that lead to one.
    boot.has_cc_blob = true;
    confidential_host& host = boot.start();
    // Counted from where the image was loaded, since the error comes before it has moved.
    ASSERT_EQ(host.run(boot.loader.image_address + host.code.offset_of("halt_with_error")), outcome::address_reached);
    // RDI holds the first argument, and the address can be used for RAM directly because the guest
    // maps this memory one to one.
    EXPECT_STREQ(reinterpret_cast<const char*>(host.vm.ram.at(host.vm.cpu.rdi, page_size).data()),
                 "SEV-SNP supported indicated by CC blob, but not SEV status MSR.");
    EXPECT_EQ(host.run(), outcome::halted);
    // The image stops by itself, without a request to the host.
    EXPECT_FALSE(host.log.termination);
}

struct damage {
    const char* name;
    technology kind;
    const char* routine; // made to return 0 at once
    const char* complaint;
};

class HostModel : public testing::TestWithParam<damage> {};

// Each entry takes one duty away from the image, and the complaint is part of the message of the
// rule that must notice. Without the exception gate, for instance, the first intercepted
// instruction has nowhere to go.
const damage damages[] = {
    {"NoEncryptionBit", technology::sev, "encryption_bit_position_32", "lacks the encryption bit"},
    {"NoVcGate", technology::sev_es, "install_vc_vector_32", "an exception has no gate"},
    {"WrongCpuidAnswer", technology::sev_es, "msr_protocol_cpuid_32", "leaves a wrong value in a register"},
    {"LostPortAccess", technology::snp, "ghcb_exit_call", "another port access than the instruction's"},
    {"NoValidBit", technology::sev_es, "set", "sent without its valid bit"},
    {"EncryptedGhcb", technology::sev_es, "page_encryption_clear", "the GHCB is mapped encrypted"},
    {"UnencryptedPageLeft", technology::sev_es, "ghcb_page_retire", "lacks the encryption bit"},
    {"ValidatedGhcb", technology::snp, "pvalidate", "shared while it is still validated"},
    {"UnregisteredGhcb", technology::snp, "ghcb_gpa_register", "the GHCB is not registered"},
    {"SharedGhcbLeft", technology::snp, "set_one_page_private", "still shared at the hand-over"},
    {"MappedGhcbLeft", technology::sev_es, "page_presence_clear", "still mapped at the hand-over"},
    {"NoAcceptance", technology::snp, "accept_range_via_bitmap", "touched that is not accepted"},
    {"StaleTable", technology::snp, "bits_clear_range", "an accepted page is still marked"},
    {"DirectPortAccess", technology::tdx, "tdx_signature_probe", "IN or OUT is executed directly"},
};

INSTANTIATE_TEST_SUITE_P(, HostModel, testing::ValuesIn(damages), name_of_case);

TEST_P(HostModel, FailsADamagedImage) {
    // The code for xor %eax, %eax and ret. Its bytes mean the same in 32-bit and 64-bit code, so
    // they suit routines of both kinds.
    constexpr u8 return_zero[] = {0x31, 0xc0, 0xc3};
    direct_boot boot(GetParam().kind, entry_mode::protected_32);
    // Done before start(), which hands the loader's image to the guest.
    std::ranges::copy(return_zero, &boot.loader.image.at(image_code().offset_of(GetParam().routine)));
    confidential_host& host = boot.start();
    // start() stays outside the lambda, so the exception has to come from running the guest and
    // not from setting it up.
    EXPECT_THAT([&] { host.run(); }, testing::ThrowsMessage<broken_rule>(HasSubstr(GetParam().complaint)));
}

// A slip in the image's assembly that the TDX module would answer with a #VE.
struct slip {
    const char* name;
    const char* routine; // the bytes are the first such in it
    // Of equal length, since one is copied over the other and the code behind it must stay in
    // place.
    bytes found, made;
    const char* complaint;
};

class TdxModule : public testing::TestWithParam<slip> {};

// The first slip replaces the jump with two NOPs, so the write is no longer skipped. The second
// changes the mask from 0x1060 to 0x1020, which drops 0x40, the bit for MCE.
const slip slips[] = {
    // bts $8, %eax; jc over the WRMSR: EFER is written even when LME is set already.
    {"NeedlessEferWrite",
     "level_switch_trampoline",
     {0x0f, 0xba, 0xe8, 0x08, 0x72, 0x02},
     {0x0f, 0xba, 0xe8, 0x08, 0x90, 0x90},
     "EFER is written"},
    // and $0x1060, %eax: the bits of CR4 that are kept lose MCE.
    {"MachineCheckCleared",
     "prepare_processor",
     {0x25, 0x60, 0x10, 0, 0},
     {0x25, 0x20, 0x10, 0, 0},
     "CR4.MCE is cleared"},
};

INSTANTIATE_TEST_SUITE_P(, TdxModule, testing::ValuesIn(slips), name_of_case);

TEST_P(TdxModule, FailsAnImageThatWritesWhatItMayNot) {
    direct_boot boot(technology::tdx, entry_mode::protected_32);
    bytes& image = boot.loader.image;
    const auto [start, end] = image_code().extent_of(GetParam().routine);
    // The search stays within the routine, as the same bytes may well occur elsewhere.
    const auto found = std::ranges::search(image.begin() + start, image.begin() + end, GetParam().found.begin(),
                                           GetParam().found.end());
    // Fails when the routine's code has changed and the pattern is gone. The image would otherwise
    // run undamaged.
    ASSERT_FALSE(found.empty());
    std::ranges::copy(GetParam().made, found.begin());
    confidential_host& host = boot.start();
    EXPECT_THAT([&] { host.run(); }, testing::ThrowsMessage<broken_rule>(HasSubstr(GetParam().complaint)));
}

TEST(HostModelPages, AreValidatedOrAcceptedOnlyOnce) {
    // The model keeps the rule for both technologies, though SEV-SNP validates pages and TDX
    // accepts them.
    for (const technology kind : {technology::snp, technology::tdx}) {
        direct_boot boot(kind, entry_mode::protected_32);
        confidential_host& host = boot.start();
        // As a firmware would that forgot its table.
        for (u64 start = free_memory_start; start < guest_ram_size; start += boot.unaccepted.unit)
            if (boot.unaccepted.marks(start))
                host.pages.accept(start, start + boot.unaccepted.unit);
        EXPECT_THAT([&] { host.run(); }, testing::ThrowsMessage<broken_rule>(HasSubstr("twice")));
    }
}

} // namespace
} // namespace korva::test
