// The setup program from `setup_main` to the jump, and the A20 gate on the way.
#include "setup/a20_gate.hpp"
#include "setup/heap.hpp"
#include "setup/main.hpp"
#include "setup/protected_mode.hpp"
#include "tests/support/scripted_bios/scripted_bios.hpp"

#include <algorithm>
#include <cstring>
#include <span>

namespace korva::test {

// See CMakeLists.txt.
u32 real_a20_probe(u32 tries) asm("__real__ZN5korva5setup9a20_probeEj");
u32 shortened_a20_probe(u32 tries) asm("__wrap__ZN5korva5setup9a20_probeEj");

static std::vector<u32> a20_probes;

u32 shortened_a20_probe(u32 tries) {
    a20_probes.push_back(tries);
    return real_a20_probe(std::min(tries, 32U));
}

namespace {

using namespace setup;
using testing::ElementsAre;

constexpr u16 delay_port = 0x80;

std::vector<port_write> writes_without_delays() {
    std::vector<port_write> writes = machine.port_writes;
    std::erase_if(writes, [](port_write write) { return write.port == delay_port; });
    return writes;
}

class SetupMain : public setup_test {
protected:
    SetupMain() { load(); }

    // As a loader of today leaves it, on a PC whose BIOS answers nothing.
    void load() {
        reset_pc();
        install_processor("GenuineIntel", 0x6f0);
        header.video_mode_request = video_mode_normal;
        header.load_options = heap_end_valid_bit;
        header.setup_copy_size = 0x8000;
        header.protected_mode_entry_address = 0x345000;
        header.setup_heap_end_offset = 0xe000;
        header.image_info_offset = 0x12345678;
        name_command_line("quiet edd=off");
    }

    void name_command_line(std::string_view text, u32 address = 0x30000) {
        give_command_line(text, address);
        header.command_line_address_low = address;
    }

    static bool reaches_protected_mode() { return halts(setup_main) && pc.jump; }

    boot_protocol_header& header = real_memory<boot_protocol_header>(setup_segment, boot_protocol_header_offset);
};

TEST_F(SetupMain, AsksTheBiosInOrderAndHandsTheRecordOver) {
    name_command_line("quiet");
    serve(0x16, 0x0200, [](bios_register_block& reply) { reply.al = 0x20; });
    serve(0x15, 0xe980, [](bios_register_block& reply) {
        reply.eax = reply.edx;
        reply.ebx = 0x10002, reply.ecx = 0x10003, reply.edx = 0x10004;
        reply.eflags |= flags_carry;
    });
    ASSERT_TRUE(reaches_protected_mode());

    std::vector<u32> calls;
    for (const bios_call& call : pc.calls)
        calls.push_back(call.interrupt << 16 | call.registers.ax);
    EXPECT_THAT(std::span(calls).first(8),
                ElementsAre(0x15ec00, 0x15e820, 0x15e801, 0x158800, 0x160200, 0x160305, 0x15e980, 0x134100));
    EXPECT_EQ(pc.calls.front().registers.ebx, 2U);
    EXPECT_EQ(pc.calls.back().interrupt, 0x10);
    EXPECT_EQ(pc.printed, "");

    EXPECT_EQ(setup_record.keyboard_shift_state, 0x20);
    EXPECT_THAT(setup_record.speed_step_info, ElementsAre(0x47534943, 0x10002, 0x10003, 0x10004));
    EXPECT_EQ(std::memcmp(&setup_record.header_copy, &header, sizeof header), 0);
    EXPECT_EQ(pc.jump->entry_address, 0x345000U);
    EXPECT_EQ(static_cast<void*>(real_memory(pc.jump->record_address)), &setup_record);
}

TEST_F(SetupMain, QuietsTheMachineAndLoadsItsTables) {
    ASSERT_TRUE(reaches_protected_mode());
    EXPECT_FALSE(machine.interrupts_on);
    EXPECT_EQ(writes_without_delays(),
              (std::vector<port_write>{{0x70, 0x80}, {0xf0, 0}, {0xf1, 0}, {0xa1, 0xff}, {0x21, 0xfb}}));
    EXPECT_EQ(pc.interrupt_table.value().limit | pc.interrupt_table.value().base, 0U);
    const table_descriptor_32 table = pc.descriptor_table.value();
    EXPECT_THAT(std::span(reinterpret_cast<u64*>(real_memory(table.base)), (table.limit + 1) / 8),
                ElementsAre(0, 0, 0x00cf9b000000ffff, 0x00cf93000000ffff, 0x0000890010000067));
}

TEST_F(SetupMain, LeavesInterruptsToALoadersHook) {
    header.realmode_exit_hook = 0x07c00123;
    ASSERT_TRUE(reaches_protected_mode());
    EXPECT_THAT(pc.far_calls, ElementsAre(0x07c00123));
    EXPECT_TRUE(machine.interrupts_on);
    EXPECT_EQ(writes_without_delays().front().port, 0xf0);
}

TEST_F(SetupMain, FindsTheCommandLineOfAnOldLoader) {
    const struct {
        u32 in_header;
        u16 magic, offset;
        u32 expected;
    } cases[] = {
        {0, 0xa33f, 0x8000, 0x98000},
        {0, 0xa33f, 0x7fff, setup_segment * 16 + 0x7fff},
        {0x30000, 0xa33f, 0x8000, 0x30000},
        {0, 0x3fa3, 0x8000, 0},
    };
    for (const auto& [in_header, magic, offset, expected] : cases) {
        load();
        header.command_line_address_low = in_header;
        real_memory<u16>(setup_segment, 0x20) = magic;
        real_memory<u16>(setup_segment, 0x22) = offset;
        ASSERT_TRUE(reaches_protected_mode());
        EXPECT_EQ(command_line_address(setup_record), expected);
    }
}

TEST_F(SetupMain, GreetsWhenAskedToOrWhenItCannotTell) {
    for (const auto& [text, address] : {std::pair{"quiet debug", 0x30000}, {"", 0}, {"quiet", 0x100000}}) {
        load();
        name_command_line(text, address);
        ASSERT_TRUE(reaches_protected_mode());
        EXPECT_EQ(pc.printed, "early console in setup code\r\n") << address;
    }
}

TEST_F(SetupMain, EndsTheHeapWhereTheLoaderAndTheStackAllow) {
    const struct {
        u16 end_offset;
        u32 stack_pointer, end;
    } cases[] = {
        {0xe000, 0xff80, 0xe200},
        {0xffff, 0xff80, 0xfb80},
        {0x1000, 0xff80, fake_heap_start},
        {0xe000, fake_heap_start + 0x3c0, fake_heap_start},
    };
    for (const auto& [end_offset, stack_pointer, end] : cases) {
        load();
        header.setup_heap_end_offset = end_offset;
        pc.stack_pointer = stack_pointer;
        real_memory<u16>(0, 0x44a) = 80;
        ASSERT_TRUE(reaches_protected_mode());
        EXPECT_EQ(setup_heap_end, end);
        EXPECT_LE(setup_heap_cursor, end);
    }
}

TEST_F(SetupMain, WarnsOfALoaderWithoutAHeapAndGoesOn) {
    header.load_options = 0;
    ASSERT_TRUE(reaches_protected_mode());
    EXPECT_EQ(pc.printed, "WARNING: Ancient bootloader, some functionality may be limited!\r\n");
    EXPECT_EQ(setup_heap_end, fake_heap_start);
}

TEST_F(SetupMain, HaltsOnAnUnfitProcessorBeforeItAsksTheBiosAnything) {
    machine.cpuid_leaves.erase(0x80000001);
    EXPECT_FALSE(reaches_protected_mode());
    EXPECT_THAT(pc.printed, testing::EndsWith("Unable to boot - please use a kernel appropriate for your CPU.\r\n"));
    EXPECT_TRUE(pc.calls.empty());
}

constexpr u8 controller_idle = 0x1c, controller_busy = 0x1e, controller_absent = 0xff;
constexpr u32 brief = 32, patient = 0x200000;

class A20Gate : public setup_test {
protected:
    enum class gate { open, bios, slow_bios, controller, fast, stuck };

    static void build(gate working, u8 controller_status) {
        reset_pc();
        a20_probes.clear();
        pc.a20_on = working == gate::open;
        real_memory<u32>(0, 0x200) = 0xf000ff53;
        serve(0x15, 0x2401, [=](bios_register_block&) { pc.a20_on |= working == gate::bios; });
        machine.on_port_read = [=](u16 port) -> u8 {
            pc.a20_on |= working == gate::slow_bios;
            return port == 0x64 ? controller_status : 0xa5;
        };
        machine.on_port_write = [=](port_write write) {
            pc.a20_on |= working == gate::controller && write == port_write{0x60, 0xdf};
            pc.a20_on |= working == gate::fast && write.port == 0x92;
        };
    }
};

TEST_F(A20Gate, GoesNoFurtherThanTheFirstWayThatWorks) {
    const port_write command{0x64, 0xd1}, data{0x60, 0xdf}, end{0x64, 0xff}, fast{0x92, 0xa6};
    const struct {
        gate working;
        u8 controller_status;
        std::vector<u32> probes;
        std::vector<port_write> writes;
    } cases[] = {
        {gate::open, controller_idle, {brief}, {}},
        {gate::bios, controller_idle, {brief, brief}, {}},
        {gate::slow_bios, controller_idle, {brief, brief, brief}, {}},
        {gate::controller, controller_idle, {brief, brief, brief, patient}, {command, data, end}},
        {gate::fast, controller_idle, {brief, brief, brief, patient, patient}, {command, data, end, fast}},
        {gate::fast, controller_absent, {brief, brief, brief, patient}, {fast}},
        {gate::fast, controller_busy, {brief, brief, brief, patient}, {fast}},
    };
    for (const auto& [working, controller_status, probes, writes] : cases) {
        SCOPED_TRACE(testing::Message() << "gate " << int(working) << ", status " << +controller_status);
        build(working, controller_status);
        EXPECT_EQ(a20_enable(), 0);
        EXPECT_EQ(a20_probes, probes);
        EXPECT_EQ(writes_without_delays(), writes);
        EXPECT_EQ(pc.calls.empty(), working == gate::open);
        EXPECT_EQ(real_memory<u32>(0, 0x200), 0xf000ff53);
    }
}

TEST_F(A20Gate, IsNotMisledByHighMemoryThatHappensToMatch) {
    build(gate::open, controller_idle);
    real_memory<u32>(0xffff, 0x210) = 0xf000ff54;
    EXPECT_EQ(real_a20_probe(1), 0U);
    EXPECT_NE(real_a20_probe(2), 0U);
}

TEST_F(A20Gate, HaltsWithAMessageWhenTheLineIsStuck) {
    build(gate::stuck, controller_idle);
    EXPECT_TRUE(halts(enter_protected_mode));
    EXPECT_EQ(pc.printed, "A20 gate not responding, unable to boot...\r\n");
    EXPECT_EQ(std::ranges::count(a20_probes, patient), 2 * 255);
    EXPECT_FALSE(pc.jump);
    EXPECT_EQ(real_memory<u32>(0, 0x200), 0xf000ff53);
}

TEST_F(A20Gate, DrainsTheControllerUnlessItsPortKeepsReadingAsEmptyBus) {
    machine.port_reads[0x64] = std::deque<u8>(31, controller_absent);
    machine.port_reads[0x64].insert(machine.port_reads[0x64].end(), {0x1d, controller_busy, controller_idle});
    machine.port_reads[0x60] = std::deque<u8>(33);
    EXPECT_EQ(drain_keyboard_controller(), 0);
    EXPECT_EQ(machine.port_reads[0x60].size(), 1U);

    machine.port_reads[0x64] = std::deque<u8>(32, controller_absent);
    machine.port_reads[0x64].push_back(controller_idle);
    EXPECT_EQ(drain_keyboard_controller(), -1);
}

} // namespace
} // namespace korva::test
