// The image, booted through its setup program by BIOSes and loaders that we did not write.
#include "runtime/boot_parameters.hpp"
#include "tests/support/emulation/emulator.hpp"
#include "tests/support/emulation/gdb_stub.hpp"
#include "tests/support/samples/sample_bytes.hpp"

#include <algorithm>
#include <gmock/gmock.h>
#include <regex>

namespace korva::test {
namespace {

using testing::Contains;
using testing::ContainsRegex;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;

// Sends early output to the first serial port, where the tests read it.
const std::string serial_option = "earlyprintk=serial,ttyS0,115200";
// The setup program's own line about its disk probing. It is absent when the command line has
// "edd=off".
const std::string disk_announcement = "Probing EDD (edd=off to disable)... ok\n";

// QEMU's own loader puts the value of "vga=" into `video_mode_request`.
arguments through_qemu_loader(const std::string& options, const std::string& cpu = "max") {
    return {"-cpu", cpu, "-vga", "std", "-kernel", built_file("korva.img"), "-append", serial_option + " " + options};
}

// A blank disk of 3 MiB, which is 6144 sectors of 512 bytes, with just the two fields of a boot
// sector that matter here: the disk signature at 0x1b8 and the mark 0xaa55 in the last two bytes.
// With snapshot=on the guest's writes do not reach the file.
arguments with_disk(u32 signature) {
    bytes disk(3 * mib);
    store_unaligned(&disk[0x1b8], signature);
    store_unaligned<u16>(&disk[0x1fe], 0xaa55);
    return {"-drive", "format=raw,snapshot=on,file=" + write_scratch_file("disk.img", disk).string()};
}

// Counts a range only if it lies wholly between the bounds. One that straddles a bound adds
// nothing on either side, so a map with such a range makes the sums fall short.
u64 usable_bytes(const kernel_report& report, u64 from, u64 to) {
    u64 sum = 0;
    for (const auto& [start, end, kind] : report.memory_map())
        if (kind == "usable" && start >= from && end <= to)
            sum += end - start;
    return sum;
}

// The checks shared by the loaders. The command line is compared by its end, which leaves a loader
// free to put words in front of it, and the initrd by its hash as the kernel saw it.
void expect_loader_boots(const arguments& loader, const std::string& command_line, const bytes& initrd) {
    const kernel_report report = boot_soundly(loader + arguments{"-cpu", "max", "-m", "200M"});
    EXPECT_THAT(report.value("command line"), EndsWith(command_line));
    EXPECT_EQ(report.number("initrd FNV-1a"), fnv1a(initrd));
    // The callers' command lines contain "debug", which brings the first of these lines; a boot
    // without it prints just the announcement. Firmware may have written to the serial port
    // before, hence the match at the end.
    EXPECT_THAT(report.before_kernel(), EndsWith("early console in setup code\n" + disk_announcement));
    // The firmware keeps a little for itself.
    EXPECT_NEAR(usable_bytes(report, 0, mib), 640 * kib, 64 * kib);
    EXPECT_NEAR(usable_bytes(report, mib, 200 * mib), 199 * mib, mib);
    // The machine has 200 MiB, so a range reported beyond that would be memory that does not
    // exist.
    EXPECT_EQ(usable_bytes(report, 200 * mib, UINT64_MAX), 0U);
}

TEST(BiosBoot, BootsThroughQemusLoaderOnSeaBiosAndOnQboot) {
    // Neither a multiple of four nor of a page, so a length that is rounded on its way to the
    // kernel changes the hash.
    const bytes initrd = sample_bytes(300'001);
    const auto boot = [&](const arguments& firmware, const std::string& command_line) {
        const arguments loader = {"-kernel", built_file("korva.img"),
                                  "-append", command_line,
                                  "-initrd", write_scratch_file("initrd", initrd)};
        expect_loader_boots(firmware + loader, command_line, initrd);
    };
    boot({"-machine", "pc", "-vga", "std"}, serial_option + " debug");
    boot({"-machine", "q35", "-bios", "qboot.rom"}, "debug"); // its teletype output goes to the serial port
}

TEST(BiosBoot, BootsFromTheNetworkThroughIpxe) {
    const bytes initrd = sample_bytes(300'000);
    const std::string command_line = serial_option + " debug";
    // These files and the script end up in one directory, which QEMU's TFTP server offers below.
    // That is why the script can name the kernel and the initrd without a path.
    write_scratch_file("initrd", initrd);
    write_scratch_file("korva.img", read_file(built_file("korva.img")));
    const path script =
        write_scratch_file("boot.ipxe", "#!ipxe\nkernel korva.img " + command_line + "\ninitrd initrd\nboot\n");
    // The boot index puts the network card first, and restrict=on cuts the guest off from the
    // host's network while QEMU's built-in TFTP still answers.
    expect_loader_boots({"-vga", "std", "-device", "e1000,netdev=net,bootindex=0", "-netdev",
                         "user,id=net,restrict=on,bootfile=boot.ipxe,tftp=" + script.parent_path().string()},
                        command_line, initrd);
}

TEST(BiosBoot, MapsTheMemoryAbove4GiB) {
    // Of the 384 MiB, 128 stay below 4 GiB, so the other 256 must appear as one usable range from
    // 4 GiB on.
    const kernel_report report =
        boot_soundly(through_qemu_loader("") + arguments{"-machine", "pc,max-ram-below-4g=128M", "-m", "384M"});
    EXPECT_THAT(report.memory_map(), Contains(reported_range{4 * gib, 4 * gib + 256 * mib, "usable"}));
}

TEST(BiosBoot, DescribesADiskUnlessToldNotTo) {
    const kernel_report probed = boot_soundly(through_qemu_loader("") + with_disk(0x1badd15c));
    EXPECT_THAT(probed.values("disk"), ElementsAre("0x80, 6144 sectors"));
    EXPECT_THAT(probed.values("disk signature"), ElementsAre("0x1badd15c"));

    const kernel_report skipped = boot_soundly(through_qemu_loader("edd=off") + with_disk(0x1badd15c));
    EXPECT_THAT(skipped.values("disk"), IsEmpty());
    EXPECT_THAT(skipped.values("disk signature"), IsEmpty());
    // The probing is skipped as a whole, so its announcement goes missing too, not just the
    // results.
    EXPECT_EQ(skipped.before_kernel(), "");
}

TEST(BiosBoot, SetsTheVideoModeThatTheLoaderAsksFor) {
    // The sizes follow from the font: 50 rows of 8 lines make 400, and 34 rows of 14 lines make
    // 476. The width of 720 is 80 columns of 9 dots. The last case is a graphics mode, where the
    // kernel gets a framebuffer instead of a text screen.
    const struct {
        const char *request, *display, *size;
    } cases[] = {
        {"ext", "text, 80x50", "720x400"},
        {"0x8f06", "text, 80x34", "720x476"},
        {"0x317", "VESA framebuffer, 1024x768x16 at 0xfd000000", "1024x768"},
    };
    for (const auto& [request, display, size] : cases) {
        // The test holds the emulator itself, because the picture is taken after the report, while
        // the machine still runs.
        emulator machine(through_qemu_loader(std::string("vga=") + request));
        const kernel_report report = machine.wait_for_report();
        EXPECT_TRUE(report.sound());
        EXPECT_EQ(report.value("display"), display);
        EXPECT_EQ(machine.take_picture().size, size);
    }
}

// Text memory holds two bytes for each cell, the character and then its attribute, so the loop
// takes every other byte. For 60 rows that is 9600 bytes read and 4800 characters returned. Rows
// follow one another without line breaks, padded with whatever blanks the screen has.
std::string screen_text(emulator& machine, u32 rows) {
    const bytes cells = machine.read_memory(0xb8000, rows * 80 * 2);
    std::string text;
    for (usize i = 0; i < cells.size(); i += 2)
        text += char(cells[i]);
    return text;
}

// Holds the key for 10 milliseconds. Returns without waiting for the guest to take it.
void press(emulator& machine, const std::string& key) {
    machine.monitor("sendkey " + key + " 10");
}

// The keyboard holds only a few keys, and would drop the rest while a loaded host keeps the guest waiting.
void press_and_await(emulator& machine, const std::string& key, const std::string& answer) {
    // Noted before the key is pressed, so that an equal answer from earlier does not count. The
    // question about additional modes, for one, comes twice in the menu's dialogue.
    const usize seen = machine.serial().size();
    press(machine, key);
    machine.wait_until("the answer to " + key,
                       [&] { return machine.serial().find(answer, seen) != std::string::npos; });
}

// From the prompt through the list and a scan to the choice of 80x60.
void work_the_menu(emulator& machine) {
    machine.wait_for_text("or wait 30 sec\n");
    // Keys pressed too early are thrown away; the bell says that the prompt is listening.
    machine.wait_until("the bell", [&] {
        // The condition itself presses the key, so each time it is tried another one is sent until
        // the bell is heard.
        press(machine, "x");
        return machine.serial().find('\a') != std::string::npos;
    });
    const std::string question = "additional modes: ";
    // Each key is paired with the output that proves it was taken. The first Enter brings the
    // list, "scan" and Enter bring it again with what the scan found, and the 7 is a deliberate
    // slip that backspace wipes by stepping back, writing a blank and stepping back again. The 6
    // that replaces it is the list's number for 80x60.
    const std::pair<std::string, std::string> dialogue[] = {
        {"ret", question},      {"s", "s"}, {"c", "c"},    {"a", "a"}, {"n", "n"}, {"ret", question}, {"7", "7"},
        {"backspace", "\b \b"}, {"6", "6"}, {"ret", "\n"},
    };
    for (const auto& [key, answer] : dialogue)
        press_and_await(machine, key, answer);
    EXPECT_THAT(machine.serial(), HasSubstr("scan\nMode:"));
    // The echo as a whole: had the slip been kept, the mode set would not be the one that the
    // callers expect.
    EXPECT_THAT(machine.serial(), HasSubstr("7\b \b6\n"));
}

TEST(BiosBoot, MenuListsScansAndSetsAModeAndTheTextSurvives) {
    emulator machine(through_qemu_loader("vga=ask"));
    work_the_menu(machine);
    const kernel_report report = machine.wait_for_report();
    EXPECT_TRUE(report.sound());
    EXPECT_THAT(report.before_kernel(), HasSubstr("0 F00   80x25      VGA   1 F01   80x50      VGA   2 F02 "));
    EXPECT_THAT(report.before_kernel(), HasSubstr(" 317 1024x768x16  VESA  "));
    EXPECT_EQ(report.value("display"), "text, 80x60");
    EXPECT_EQ(machine.take_picture().size, "720x480");
    // The screen is one long line here, so the anchors stand for its first and last cell. After
    // the announcement just blanks may follow down to row 60, so nothing of the menu is left on
    // the screen below the old text.
    EXPECT_THAT(screen_text(machine, 60), ContainsRegex("^SeaBIOS .*Probing EDD \\(edd=off to disable\\)... ok +$"));
}

// Where QEMU's loader puts the setup program.
constexpr u32 segment_start = 0x10000;

// Finds the line of nm's output that ends in the name, goes back to the line break before it and
// reads the address at the start of the line. For the first line rfind() gives npos, and adding 1
// wraps to 0, the start of the text. An unknown name leaves an empty string to convert, so
// std::stoul throws.
u64 setup_symbol(std::string_view name) {
    const std::string symbols = output_of({"nm", "--demangle", built_file("setup/setup_program.elf")});
    return std::stoul(symbols.substr(symbols.rfind('\n', symbols.find(" " + std::string(name) + "\n")) + 1), nullptr,
                      16);
}

// Reads the first hexadecimal number after the name and the equals sign, with or without blanks
// between them. For a segment register that is the selector, as in "CS =1000", and not the base or
// limit that follow on the line.
u32 register_value(emulator& machine, const std::string& name) {
    const std::string registers = machine.monitor("info registers");
    std::smatch value;
    if (!std::regex_search(registers, value, std::regex(name + " *= *([0-9a-f]+)")))
        throw std::runtime_error("no " + name + " in " + registers);
    return std::stoul(value[1], nullptr, 16);
}

// The program halts with interrupts on, so the BIOS's timer keeps waking it.
void wait_for_setup_to_halt(emulator& machine) {
    machine.wait_until("a halt in the setup program", [&] {
        // Both conditions are needed, since a halt with another CS is the BIOS's. The selector
        // 0x1000 is the segment of the setup program, 0x10000 / 16. The class [^] also matches
        // line breaks, which a dot would not, and the two values stand on different lines.
        return std::regex_search(machine.monitor("info registers"), std::regex("HLT=1[^]*CS =1000 "));
    });
}

TEST(BiosBoot, TellsTheUserOfAnUnfitProcessorAndHalts) {
    const std::string too_old = "This kernel requires an x86-64 CPU, but only detected an ";
    // The first three processors lack long mode and are named by their family. The last has it but
    // lacks two required features, which are listed by name.
    const std::pair<const char*, std::string> cases[] = {
        {"486", too_old + "i486 CPU.\n"},
        {"pentium", too_old + "i586 CPU.\n"},
        {"qemu32", too_old + "i686 CPU.\n"},
        {"Nehalem,-cmov,-sse2", "This kernel requires the following features not present on the CPU:\ncmov sse2 \n"},
    };
    for (const auto& [cpu, reason] : cases) {
        emulator machine(through_qemu_loader("", cpu));
        wait_for_setup_to_halt(machine);
        // Compared as a whole, so the program must not have printed anything else, such as the
        // disk announcement, before it gave up.
        EXPECT_EQ(machine.serial(), reason + "Unable to boot - please use a kernel appropriate for your CPU.\n");
    }
}

// Stops the machine at the setup entry, so that a test can make it look like another loader's work.
class BiosEntry : public testing::Test {
protected:
    // Fills memory before a run. Bytes that still hold it afterwards were not used.
    static constexpr u8 paint = 0xa5;

    void stop_at_entry(const std::string& options) {
        // The stub belongs to the previous machine, so it goes before emplace() destroys that one.
        // A test may call this once per case.
        debugger.reset();
        // With -S the processor waits before its first instruction, so the debugger is attached
        // before the firmware runs.
        machine.emplace(through_qemu_loader(options) + with_disk(1) + arguments{"-S"});
        debugger.emplace(machine->debugger());
        // The entry lies one sector into the segment. At this point the loader has finished, so
        // header and registers can be changed without being overwritten again.
        debugger->run_to(segment_start + 0x200);
    }

    // Offsets count from the setup segment and may go beyond its 64 KiB.
    void write(u32 offset, std::span<const u8> content) { debugger->write_memory(segment_start + offset, content); }

    // A stack in a segment other than the program's, which makes it set up one of its own. The
    // upper half of ESP is rubbish on purpose: it must not leak into the program's stack pointer.
    void leave_stack_elsewhere() {
        debugger->write_register(gdb_register::ss, 0);
        debugger->write_register(gdb_register::rsp, 0xdead7c00);
    }

    // The program and the BIOS together must leave a quarter of the stack for a BIOS that is less frugal.
    void expect_room_left_in_stack(u32 bottom) {
        const bytes stack = machine->read_memory(segment_start + bottom, kib);
        // The stack grows down, so the first byte from the bottom that lost its paint marks the
        // deepest use. If the paint is intact throughout, the result is a full KiB and the second
        // check below fails, because then the stack was never here.
        const usize unused = std::ranges::find_if(stack, [](u8 byte) { return byte != paint; }) - stack.begin();
        EXPECT_GE(unused, kib / 4);
        EXPECT_LT(unused, kib) << "the stack is elsewhere";
    }

    const u32 heap_start = setup_symbol("setup_zero_data_end");
    std::optional<emulator> machine;
    std::optional<gdb_stub> debugger;
};

TEST_F(BiosEntry, ChoosesItsStackByWhatTheLoaderLeft) {
    // A stack in the program's own segment is kept: 0x9ffe is rounded down to 0x9ffc, and 0
    // becomes 0xfffc. For a foreign one the program takes the heap's end plus 1 KiB: 0x7002 gives
    // 0x7402, rounded to 0x7400, while 0xfe00 would pass 64 KiB and is cut to 0xfffc. A heap end
    // of 0x1000 is passed over, and the stack goes right behind the program's zero data.
    const struct {
        u16 ss;
        u32 esp;
        u8 load_options;
        u16 heap_end_offset;
        u32 top;
    } cases[] = {
        {0x1000, 0xdead9ffe, 0x81, 0x7000, 0x9ffc},
        {0x1000, 0, 0x81, 0x7000, 0xfffc},
        {0, 0x7c00, 0x81, 0x7002, 0x7400},
        {0, 0x7c00, 0x81, 0xfe00, 0xfffc},
        {0, 0x7c00, 0x81, 0x1000, heap_start + 1024},
    };
    for (const auto& given : cases) {
        stop_at_entry("");
        debugger->write_register(gdb_register::ss, given.ss);
        debugger->write_register(gdb_register::rsp, given.esp);
        write(HEADER_OFFSET(load_options), bytes_of(given.load_options));
        write(HEADER_OFFSET(setup_heap_end_offset), bytes_of(given.heap_end_offset));
        debugger->run_to(segment_start + setup_symbol("setup_main"));
        // The call of setup_main has pushed a return address of four bytes, which is added back to
        // get the top.
        EXPECT_EQ(register_value(*machine, "ESP") + sizeof(u32), given.top);
        EXPECT_EQ(register_value(*machine, "SS"), 0x1000U);
        EXPECT_EQ(register_value(*machine, "CS"), 0x1000U);
    }
}

// No heap, the command line named the old way, rubbish in memory, the direction flag set and the A20 line off.
TEST_F(BiosEntry, BootsFromAnOldLoaderWithinItsOneKiBOfStack) {
    stop_at_entry("");
    const std::string command_line = serial_option + " old";
    // One byte more than the text, for the terminating null.
    write(0x7000, {reinterpret_cast<const u8*>(command_line.c_str()), command_line.size() + 1});
    // The old protocol's pair at 0x20: the magic number 0xa33f in the low half, which comes first
    // in memory, and the command line's offset 0x7000 in the high half. The newer pointer is
    // zeroed next, so that this is the one place to find it.
    write(0x20, bytes_of(u32{0x7000a33f}));
    write(HEADER_OFFSET(command_line_address_low), bytes(4));
    // Just this one bit, so the flag that allows a heap is clear.
    write(HEADER_OFFSET(load_options), bytes{loaded_high_bit});
    // The paint covers the zero data as well as the stack behind it, so a program that relied on
    // the loader to clear its zero data would start with 0xa5 in its variables.
    for (u32 offset = setup_symbol("setup_zero_data_start"); offset < heap_start + kib; offset += kib)
        write(offset, bytes(kib, paint));
    leave_stack_elsewhere();
    // 0x402 is the direction flag and the bit that is fixed to 1.
    debugger->write_register(gdb_register::eflags, 0x402);
    // Bit 1 of port 0x92 opens the A20 line. The check after it makes sure that the line is really
    // closed before the program has to open it.
    machine->monitor("o /b 0x92 0");
    ASSERT_EQ(register_value(*machine, "A20"), 0U);
    debugger->detach();

    const kernel_report report = machine->wait_for_report();
    EXPECT_TRUE(report.sound());
    EXPECT_EQ(report.before_kernel(),
              "WARNING: Ancient bootloader, some functionality may be limited!\n" + disk_announcement);
    EXPECT_EQ(report.value("command line"), command_line);
    // The disk has a signature, but without a heap it is not read.
    EXPECT_THAT(report.values("disk signature"), IsEmpty());
    expect_room_left_in_stack(heap_start);
}

// The menu is the program's deepest path. A processor faults on an offset above 0xffff; QEMU does not, but reaches
// into the neighbouring memory instead, where a watchpoint waits.
TEST_F(BiosEntry, StaysInsideItsStackAndItsSegmentAndHandsOverAsPromised) {
    stop_at_entry("vga=ask");
    // Handed over as the heap's end. The stack of 1 KiB above it then tops out at 0xfffc, the
    // highest aligned place in the segment.
    constexpr u16 stack_bottom = 0xfc00 - 4;
    // QEMU's loader leaves the command line at 0x20000, just behind the segment, where the
    // watchpoint would catch the program reading it. A copy inside the segment avoids that.
    write(0xf000, machine->read_memory(0x20000, 0x100));
    write(HEADER_OFFSET(command_line_address_low), bytes_of(segment_start + 0xf000));
    write(HEADER_OFFSET(setup_heap_end_offset), bytes_of(stack_bottom));
    write(stack_bottom, bytes(kib, paint));
    leave_stack_elsewhere();
    // Together the two ranges guard both sides of the segment, from 0x8000 to 0x10000 and from
    // 0x20000 to 0x80000. The memory below 0x8000 is left out, as the BIOS works there.
    debugger->add_watchpoint(0x8000, segment_start);
    debugger->add_watchpoint(segment_start + 64 * kib, 0x80000);
    debugger->add_breakpoint(mib);
    debugger->start();
    work_the_menu(*machine);
    // The breakpoint is the kernel's entry at 1 MiB. An access outside the segment would have
    // stopped the machine earlier with another reason.
    ASSERT_EQ(debugger->wait_for_stop(), stop_reason::breakpoint);

    expect_room_left_in_stack(stack_bottom);
    const std::string registers = machine->monitor("info registers");
    // The state that the 32-bit boot protocol promises: flat segments, with code at 0x10 and data
    // at 0x18, and zero in EBX, EBP and EDI. Of ESP just the leading digits count, which place it
    // in the top 4 KiB of the setup segment.
    for (const char* expected :
         {"EAX=00100000 EBX=00000000 ECX=00000000 EDX=00000000", "EDI=00000000 EBP=00000000 ESP=0001f", "EIP=00100000",
          "CS =0010 00000000 ffffffff 00cf9b00", "LDT=0000", "TR =0020 00001000 00000067",
          "IDT=     00000000 00000000"})
        EXPECT_THAT(registers, HasSubstr(expected));
    for (const std::string segment : {"DS", "ES", "FS", "GS", "SS"})
        EXPECT_THAT(registers, HasSubstr(segment + " =0018 00000000 ffffffff 00cf9300"));
    EXPECT_EQ(register_value(*machine, "ESI"), segment_start + setup_symbol("korva::setup::setup_record"));
    // Bit 9 is the interrupt flag, which must be off at the hand-over.
    EXPECT_EQ(register_value(*machine, "EFL") & 0x200, 0U);
}

TEST_F(BiosEntry, SurvivesALoadersHookThatSpoilsTheRegisters) {
    stop_at_entry("");
    // Leaves the data segments, EBX and ESI zero, a high bit in ESP set and the direction flag on,
    // then returns far. Before that it counts its call at offset 0x40 of its own segment.
    const bytes hook = {
        0xfa,                               // cli
        0x2e, 0xfe, 0x06, 0x40, 0x00,       // incb %cs:0x40
        0x66, 0x31, 0xdb, 0x66, 0x31, 0xf6, // xor %ebx, %ebx; xor %esi, %esi
        0x8e, 0xdb, 0x8e, 0xc3,             // mov %bx, %ds; mov %bx, %es
        0x66, 0x0f, 0xba, 0xec, 0x1e,       // bts $30, %esp
        0xfd, 0xcb,                         // std; lret
    };
    write(0x20010, hook);
    // A far pointer, segment 0x3000 and offset 0x10, which is the address 0x30010 where the hook
    // was written.
    write(HEADER_OFFSET(realmode_exit_hook), bytes_of(u32{0x30000010}));
    debugger->detach();
    EXPECT_TRUE(machine->wait_for_report().sound());
    // Exactly one call.
    EXPECT_EQ(machine->read<u8>(0x30040), 1);
}

TEST_F(BiosEntry, SaysSoWhenOnlyItsFirstSectorsWereLoaded) {
    stop_at_entry("");
    // The first two sectors, 0x400 bytes, stay as they were. The rest is overwritten, and the
    // signature that the program looks for goes with it.
    for (u32 offset = 0x400; offset < 0x6000; offset += kib)
        write(offset, bytes(kib, paint));
    debugger->detach();
    wait_for_setup_to_halt(*machine);
    EXPECT_THAT(screen_text(*machine, 25), HasSubstr("No setup signature found..."));
    // The complaint goes to the screen alone.
    EXPECT_EQ(machine->serial(), "");
}

} // namespace
} // namespace korva::test
