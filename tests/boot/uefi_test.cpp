// The image, booted through its four EFI entries on real firmware. Most boots carry the probing kernel, whose verdict
// also covers the memory map and the firmware's tables.
#include "runtime/boot_protocol.hpp"
#include "setup/image_headers.hpp"
#include "tests/support/confidential_host/image_code.hpp"
#include "tests/support/emulation/emulator.hpp"
#include "tests/support/emulation/gdb_stub.hpp"
#include "tests/support/emulation/hex_digits.hpp"
#include "tests/support/emulation/ovmf.hpp"
#include "tests/support/samples/sample_bytes.hpp"

#include <gmock/gmock.h>

namespace korva::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

constexpr u64 low_ram = 128 * mib;
constexpr u64 identity_of_the_stub = 0x21;

const path probing_image = built_file("probing.img");
const arguments screen = {"-device", "VGA,romfile="};

bytes as_load_options(const std::string& text) {
    bytes options;
    for (const char character : text + '\0')
        tools::append(options, u16(character));
    return options;
}

bytes with_damaged_payload(bytes image) {
    const auto header = load_unaligned<image_headers>(image.data()).protocol;
    image[setup_part_size + header.payload_start_offset + header.payload_byte_count / 2] ^= 0x10;
    return image;
}

// QEMU hands these to the firmware, which offers the initrd through LoadFile2.
arguments kernel_options(const path& image, const std::string& command_line, const bytes& initrd) {
    return {"-kernel", image, "-append", command_line, "-initrd", write_scratch_file("initrd.img", initrd)};
}

// Leaves the machine halted, for a look at its screen.
kernel_report sound_report(emulator& machine) {
    const kernel_report report = machine.wait_for_report();
    EXPECT_TRUE(report.sound());
    EXPECT_THAT(report.before_kernel(), Not(HasSubstr("ERROR")));
    EXPECT_THAT(report.before_kernel(), Not(HasSubstr("WARNING")));
    return report;
}

void expect_initrd(const kernel_report& report, const bytes& initrd) {
    EXPECT_EQ(report.number("initrd"), initrd.size());
    EXPECT_EQ(report.number("initrd FNV-1a"), fnv1a(initrd));
}

// The screen is in that mode, and the kernel has found its last pixel from the record's description.
void expect_screen(emulator& machine, const kernel_report& report, const std::string& size) {
    EXPECT_THAT(report.value("display"), StartsWith("EFI framebuffer, " + size + "x32"));
    const picture shown = machine.take_picture();
    EXPECT_EQ(shown.size, size);
    EXPECT_EQ(shown.pixels.substr(shown.pixels.size() - 6), std::string("\0\0\0\xff\0\0", 6));
}

// Newer firmware (Debian 13's) makes a random-number generator of its own when the processor has RDRAND, and the stub
// takes the first generator that it finds. Without RDRAND, a device's generator is the only one the firmware offers.
const std::string processor_without_rdrand = "max,-rdrand";

// A random-number device with an option ROM, behind a PCI bridge. The firmware's driver turns bus mastering on.
class bridged_device {
public:
    bridged_device() {
        // PCI Firmware 3.3, 5.1: one image, of a code type that nothing runs.
        constexpr u16 data_offset = 0x20;
        store_unaligned<u16>(&rom[0], 0xaa55);
        store_unaligned<u16>(&rom[0x18], data_offset);
        store_unaligned<u32>(&rom[data_offset], signature32("PCIR"));
        store_unaligned<u16>(&rom[data_offset + 0x10], rom.size() / 512);
        rom[data_offset + 0x14] = 0x70;
        rom[data_offset + 0x15] = 0x80;
    }

    arguments options() const {
        return {"-object",
                "rng-random,id=source,filename=" + write_scratch_file("random.bin", numbers).string(),
                "-device",
                "pci-bridge,id=bridge,chassis_nr=1",
                "-device",
                "virtio-rng-pci,rng=source,bus=bridge,addr=3,romfile=" + write_scratch_file("rom.bin", rom).string()};
    }

    void expect_rom(const kernel_report& report) const {
        EXPECT_EQ(report.value("option ROM"), "0x1af4:0x1005 at 0:1:3.0");
        EXPECT_EQ(from_hex_digits(report.value("option ROM bytes")), rom);
    }

    // 32 bytes from this device, on a processor without RDRAND, then what the loader left.
    void expect_seed(const kernel_report& report, const std::string& from_loader = "") const {
        const bytes seed = from_hex_digits(report.value("seed"));
        ASSERT_GE(seed.size(), 32U);
        EXPECT_NE(std::search(numbers.begin(), numbers.end(), seed.begin(), seed.begin() + 32), numbers.end());
        EXPECT_EQ(std::string(seed.begin() + 32, seed.end()), from_loader);
    }

private:
    bytes rom = sample_bytes(4 * kib, 2), numbers = sample_bytes(64 * kib, 3);
};

struct tagged_event {
    u32 pcr, id;
    std::string text;
    bytes sha256;

    bool operator==(const tagged_event&) const = default;
};

// TCG PC Client Platform Firmware Profile 1.05, section 10. Throws unless the log ends where an event does.
std::vector<tagged_event> tagged_events_in(const bytes& log) {
    constexpr u32 EV_EVENT_TAG = 6;
    constexpr u16 TPM_ALG_SHA256 = 0xb;
    usize position = 0;
    const auto take = [&](usize count) {
        if (count > log.size() - position)
            throw std::runtime_error("the event log ends inside an event");
        position += count;
        return bytes(&log[0] + position - count, &log[0] + position);
    };
    const auto take_16 = [&] { return load_unaligned<u16>(take(2).data()); };
    const auto take_32 = [&] { return load_unaligned<u32>(take(4).data()); };

    take(56); // the first event, up to its list of algorithms
    std::map<u16, u16> digest_sizes;
    for (u32 count = take_32(); count > 0; --count) {
        const u16 algorithm = take_16();
        digest_sizes[algorithm] = take_16();
    }
    take(take(1)[0]); // the vendor's bytes

    std::vector<tagged_event> events;
    while (position < log.size()) {
        const u32 pcr = take_32(), type = take_32();
        std::map<u16, bytes> digests;
        for (u32 count = take_32(); count > 0; --count) {
            const u16 algorithm = take_16();
            digests[algorithm] = take(digest_sizes.at(algorithm));
        }
        const u32 size = take_32();
        if (type != EV_EVENT_TAG) {
            take(size);
            continue;
        }
        const u32 id = take_32();
        const bytes text = take(take_32());
        events.push_back({pcr, id, std::string(text.begin(), text.end()), digests.at(TPM_ALG_SHA256)});
    }
    return events;
}

bytes sha256(const bytes& content) {
    return from_hex_digits(output_of({"sha256sum", write_scratch_file("hashed.bin", content)}).substr(0, 64));
}

void expect_measurements(const kernel_report& report, const std::string& command_line, const bytes& initrd) {
    using namespace std::string_literals;
    EXPECT_EQ(report.number("event log format"), 2U);
    EXPECT_THAT(
        tagged_events_in(from_hex_digits(report.value("event log"))),
        ElementsAre(tagged_event{9, 0x8f3b22ed, "LOADED_IMAGE::LoadOptions\0"s, sha256(as_load_options(command_line))},
                    tagged_event{9, 0x8f3b22ec, "Korva initrd\0"s, sha256(initrd)}));
    // The firmware starts its table of final events only once the log has been asked for.
    EXPECT_EQ(report.number("final events length"), 0U);
}

// The first initrd lies on the loader's disk and takes several reads; the second is named by a text device path.
struct two_initrds {
    const bytes first = sample_bytes(2 * mib + 77, 4), second = sample_bytes(5000, 5), both = first + second;
    const std::string items = "initrd=/boot/first.img initrd=PciRoot(0x0)/Pci(0x9,0x0)/second.img";

    arguments disks(const std::string& loader, const std::string& command_line) const {
        disk_files files = loader_files(loader, read_file(probing_image), command_line);
        files["boot/first.img"] = first;
        return fat_disk(files, 8) + fat_disk({{"second.img", second}}, 9);
    }
};

TEST(UefiPeEntry, HandsOverAnOfferedInitrdAGraphicsModeASeedAndAnOptionRom) {
    constexpr u64 high_ram = 32 * mib;
    const bytes initrd = sample_bytes(100'000);
    const bridged_device device;
    const std::string command_line = "video=efifb:1024x768 efi=debug";
    emulator machine(ovmf_machine(ovmf::x64, processor_without_rdrand, low_ram, high_ram) + screen + device.options() +
                     kernel_options(probing_image, command_line, initrd));

    const kernel_report report = sound_report(machine);
    EXPECT_EQ(report.value("firmware"), "UEFI, 64-bit");
    EXPECT_EQ(report.number("loader identity"), identity_of_the_stub);
    EXPECT_THAT(report.value("command line"), StartsWith(command_line)); // the firmware adds an initrd= item
    EXPECT_EQ(report.number("secure boot"), 2U);
    EXPECT_EQ(report.number("paging levels"), 5U);
    EXPECT_EQ(report.value("randomised"), "yes");
    EXPECT_THAT(report.memory_map(), Contains(reported_range{4 * gib, 4 * gib + high_ram, "usable"}));
    EXPECT_GT(report.number("overwritten"), low_ram);
    EXPECT_THAT(report.before_kernel(), HasSubstr("EFI stub: Loaded initrd from KORVA_EFI_INITRD_MEDIA_GUID"));
    expect_initrd(report, initrd);
    EXPECT_THAT(report.values("check"), Contains("initrd table ok"));
    expect_screen(machine, report, "1024x768");
    device.expect_rom(report);
    device.expect_seed(report);
    EXPECT_EQ(report.value("bridge bus mastering"), "on");
    EXPECT_THAT(report.values("event log"), IsEmpty());
}

TEST(UefiPeEntry, LoadsAndMeasuresTwoInitrdFilesAndStopsBusMastering) {
    const two_initrds initrds;
    const software_tpm tpm;
    const std::string command_line = initrds.items + " no5lvl efi=disable_early_pci_dma";
    emulator machine(ovmf_machine(ovmf::x64, "max", low_ram) + tpm.options() + bridged_device().options() +
                     initrds.disks("pe_loader", command_line));

    const kernel_report report = sound_report(machine);
    EXPECT_EQ(report.value("command line"), command_line);
    EXPECT_EQ(report.number("paging levels"), 4U);
    EXPECT_EQ(report.value("bridge bus mastering"), "off");
    EXPECT_THAT(report.values("display"), IsEmpty());
    expect_initrd(report, initrds.both);
    expect_measurements(report, command_line, initrds.both);
}

TEST(UefiPeEntry, PlacesALargeKernelUnrandomisedOnAProcessorWithFourLevels) {
    const kernel_report report = boot_soundly(ovmf_machine(ovmf::x64, "Nehalem") +
                                              kernel_options(built_file("large.img"), "nokaslr noinitrd", {1}));
    EXPECT_EQ(report.value("randomised"), "no");
    EXPECT_EQ(report.number("paging levels"), 4U);
    EXPECT_THAT(report.values("initrd"), IsEmpty());
}

// The loader leaves rubbish behind the file, and the image's whole first sector in the record.
TEST(UefiHandoverEntry, Boots64BitFromACrowdedAndProtectedMachine) {
    const bytes initrd = sample_bytes(10'000);
    const bridged_device device;
    disk_files files = loader_files("handover_loader", read_file(probing_image), "from the record");
    files["initrd.img"] = initrd;
    emulator machine(ovmf_machine(ovmf::x64, processor_without_rdrand, low_ram, 32 * mib) + device.options() +
                     fat_disk(files));

    const kernel_report report = sound_report(machine);
    EXPECT_EQ(report.number("loader identity"), 0xffU);
    EXPECT_EQ(report.value("command line"), "from the record");
    EXPECT_EQ(report.number("secure boot"), 2U);
    EXPECT_GE(report.number("physical base"), 4 * gib);
    EXPECT_EQ(report.number("paging levels"), 5U);
    EXPECT_GT(report.memory_map().size(), 128U);
    expect_initrd(report, initrd);
    device.expect_rom(report);
    device.expect_seed(report, "variabletable");
}

TEST(UefiHandoverEntry, Boots32BitAndListsTheGraphicsModes) {
    constexpr u64 high_ram = 32 * mib;
    const bytes initrd = sample_bytes(100'000);
    const bridged_device device;
    const std::string command_line = "video=efifb:list efi=disable_early_pci_dma";
    emulator machine(ovmf_machine(ovmf::ia32, processor_without_rdrand, low_ram, high_ram) + screen + device.options() +
                     kernel_options(probing_image, command_line, initrd));
    machine.wait_for_text("Press any key");
    machine.monitor("sendkey ret");

    const kernel_report report = sound_report(machine);
    EXPECT_EQ(report.value("firmware"), "UEFI, 32-bit");
    EXPECT_NE(report.number("loader identity"), identity_of_the_stub);
    EXPECT_THAT(report.value("command line"), StartsWith(command_line));
    EXPECT_EQ(report.number("secure boot"), 2U);
    EXPECT_EQ(report.number("paging levels"), 4U);
    EXPECT_LT(report.number("physical base"), 4 * gib);
    EXPECT_THAT(report.before_kernel(), HasSubstr(": Resolution 800x600-bgr\n"));
    expect_initrd(report, initrd);
    device.expect_rom(report);
    device.expect_seed(report);
    EXPECT_EQ(report.value("bridge bus mastering"), "off");
}

TEST(UefiCompatEntry, TakesFileGraphicsAndMeasurementCallsThroughTheThunk) {
    const two_initrds initrds;
    const software_tpm tpm;
    const bridged_device device;
    const std::string command_line = initrds.items + " video=efifb:800x600-bgr";
    emulator machine(ovmf_machine(ovmf::ia32, processor_without_rdrand, low_ram) + screen + tpm.options() +
                     device.options() + initrds.disks("compat_loader", command_line));

    const kernel_report report = sound_report(machine);
    EXPECT_EQ(report.value("firmware"), "UEFI, 32-bit");
    EXPECT_EQ(report.number("loader identity"), identity_of_the_stub);
    EXPECT_EQ(report.value("command line"), command_line);
    expect_initrd(report, initrds.both);
    expect_screen(machine, report, "800x600");
    expect_measurements(report, command_line, initrds.both);
    device.expect_seed(report, "variabletable");
    EXPECT_EQ(report.value("bridge bus mastering"), "on");
}

// The entries of 32-bit firmware take its stack as they find it, at each alignment, and copy onto it a descriptor table
// whose size, a multiple of 16, leaves nothing to spare. Our 32-bit handover loader also leaves rubbish where the
// image's zero-initialised data goes, and a record with the image's whole first sector in it.
class Uefi32BitEntry : public testing::TestWithParam<std::tuple<std::string, unsigned>> {};

TEST_P(Uefi32BitEntry, BootsFromAStackAtAnyAlignment) {
    const auto& [loader, alignment] = GetParam();
    const bytes initrd = sample_bytes(10'000);
    const std::string stack = std::to_string(alignment);
    disk_files files = loader_files(loader, read_file(probing_image), "from the loader");
    files["initrd.img"] = initrd;
    files["stack.txt"] = bytes(stack.begin(), stack.end());

    const kernel_report report = boot_soundly(ovmf_machine(ovmf::ia32) + fat_disk(files));
    EXPECT_EQ(report.value("firmware"), "UEFI, 32-bit");
    EXPECT_EQ(report.value("command line"), "from the loader");
    if (loader == "handover_loader_32")
        expect_initrd(report, initrd);
}

std::string loader_and_alignment(const testing::TestParamInfo<Uefi32BitEntry::ParamType>& info) {
    const auto& [loader, alignment] = info.param;
    return loader + "_at_" + std::to_string(alignment);
}

INSTANTIATE_TEST_SUITE_P(Loaders, Uefi32BitEntry,
                         testing::Combine(testing::Values("compat_loader", "handover_loader_32"),
                                          testing::Values(0U, 4U, 8U, 12U)),
                         loader_and_alignment);

// What 32-bit code leaves undefined in the registers of 64-bit mode (Intel's SDM, volume 1, on the general-purpose
// registers in 64-bit mode): R8 to R15, and the upper halves of the others. QEMU keeps them all.
void spoil_what_32_bit_code_leaves_undefined(general_registers& registers) {
    u64 rubbish = 0x5a5a'c3c3'0f0f'9696;
    for (u64 general_registers::* const half :
         {&general_registers::rax, &general_registers::rbx, &general_registers::rcx, &general_registers::rdx,
          &general_registers::rsi, &general_registers::rdi, &general_registers::rbp, &general_registers::rsp})
        registers.*half = (rubbish += 0x1111) << 32 | low_half(registers.*half);
    for (u64 general_registers::* const whole :
         {&general_registers::r8, &general_registers::r9, &general_registers::r10, &general_registers::r11,
          &general_registers::r12, &general_registers::r13, &general_registers::r14, &general_registers::r15})
        registers.*whole = rubbish += 0x1111;
}

// Wherever the stub comes back into 64-bit mode from the firmware, until boot services end, the debugger spoils what
// the processor need not keep. The 32-bit handover entry calls the firmware through the same code.
TEST(UefiCompatEntry, BootsWithRubbishInTheRegistersThatTheFirmwareMayChange) {
    constexpr u64 image_address = 64 * mib;
    const image_code code;
    disk_files files = loader_files("compat_loader", read_file(built_file("korva.img")), "");
    const std::string address_text = std::to_string(image_address);
    files["image_address.txt"] = bytes(address_text.begin(), address_text.end());
    emulator machine(ovmf_machine(ovmf::ia32) + fat_disk(files) + exit_device + arguments{"-S"});
    gdb_stub debugger(machine.debugger());

    const u64 start = image_address + setup_part_size;
    const u64 entered = start + code.offset_of("mixed_mode_start_64"),
              returned = start + code.offset_of("firmware_call_returned"),
              boot_services_ended = start + code.offset_of("memory_encryption_startup");
    for (const u64 place : {entered, returned, boot_services_ended})
        debugger.add_breakpoint(place);
    unsigned entries = 0, returns = 0;
    for (;;) {
        debugger.resume();
        general_registers registers = debugger.read_registers();
        if (registers.rip == boot_services_ended)
            break;
        ASSERT_TRUE(registers.rip == entered || registers.rip == returned) << "stopped at " << hex(registers.rip);
        ++(registers.rip == entered ? entries : returns);
        spoil_what_32_bit_code_leaves_undefined(registers);
        debugger.write_registers(registers);
        // An emulator that took the write and dropped it would let a thunk that keeps nothing pass.
        ASSERT_EQ(general_registers(debugger.read_registers()), registers);
        // QEMU now and then reports a step that it has not made.
        while (debugger.step() == stop_reason::breakpoint && debugger.read_registers().rip == registers.rip) {
        }
    }
    debugger.detach();

    EXPECT_TRUE(machine.wait_for_report().sound());
    EXPECT_EQ(entries, 1U);
    EXPECT_GT(returns, 20U);
}

TEST(UefiCompatEntry, ReturnsUnsupportedOnAProcessorWithoutLongMode) {
    emulator machine(ovmf_machine(ovmf::ia32, "qemu32,+nx") +
                     fat_disk(loader_files("compat_loader", read_file(probing_image), "")));
    machine.wait_for_text("Test loader: the image returned 0x80000003");
}

TEST(UefiSecureBoot, StartsTheSignedImageAndTellsTheKernel) {
    const bytes image = signed_with_test_key(built_file("korva.img"));
    const kernel_report report = boot_soundly(ovmf_machine(ovmf::secure_boot) + fat_disk({{boot_file_x64, image}}));
    EXPECT_EQ(report.number("secure boot"), 3U);
    EXPECT_EQ(report.value("command line"), "");
}

// The firmware's line about a boot option that it could not load or start.
std::string firmware_complaint(emulator& machine) {
    std::string line;
    machine.wait_until("the firmware's complaint", [&] {
        const std::string text = machine.serial();
        const usize start = text.find("BdsDxe: failed to "), end = text.find('\n', start);
        line = end == std::string::npos ? "" : text.substr(start, end - start);
        return !line.empty();
    });
    return line;
}

TEST(UefiSecureBoot, RefusesTheSignedImageWithOnePayloadByteChanged) {
    const bytes image = with_damaged_payload(signed_with_test_key(built_file("korva.img")));
    emulator machine(ovmf_machine(ovmf::secure_boot) + fat_disk({{boot_file_x64, image}}));
    EXPECT_THAT(firmware_complaint(machine), testing::MatchesRegex("BdsDxe: failed to load .*: Access Denied"));
}

void expect_return_to_firmware(const arguments& options) {
    emulator machine(options);
    EXPECT_THAT(firmware_complaint(machine), testing::MatchesRegex("BdsDxe: failed to start .*: Load Error"));
    EXPECT_THAT(machine.serial(), HasSubstr("EFI stub: WARNING: Decompression failed: ZSTD-compressed data is corrupt\n"
                                            "EFI stub: ERROR: Failed to decompress kernel\n"
                                            "EFI stub: ERROR: efi_stub_entry() failed!\n"));
}

TEST(UefiDamagedPayload, ReturnsTo64BitFirmwareWithAMessage) {
    const bytes image = with_damaged_payload(read_file(built_file("korva.img")));
    expect_return_to_firmware(ovmf_machine(ovmf::x64) + fat_disk({{boot_file_x64, image}}));
}

TEST(UefiDamagedPayload, ReturnsTo32BitFirmwareWithAMessage) {
    const bytes image = with_damaged_payload(read_file(built_file("korva.img")));
    expect_return_to_firmware(ovmf_machine(ovmf::ia32) + fat_disk(loader_files("compat_loader", image, "")));
}

} // namespace
} // namespace korva::test
