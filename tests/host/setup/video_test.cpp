// Video set-up, the menu and the three mode drivers, on a model of a video card and its BIOS.
#include "setup/heap.hpp"
#include "setup/main.hpp"
#include "setup/video/screen.hpp"
#include "setup/video/video_setup.hpp"
#include "tests/support/scripted_bios/scripted_bios.hpp"

#include <algorithm>
#include <cstring>
#include <span>

namespace korva::test {
namespace {

using namespace setup;
using testing::Each;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

const std::string prompt = "Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\r\n";
const std::string heading = "Mode: Resolution:  Type: ";
const std::string question = "Enter a video mode or \"scan\" to scan for additional modes: ";

// In VBE mode attributes bit 2 stands for BIOS text output, bit 4 for graphics and bit 7 for a
// linear framebuffer.
constexpr u16 vbe_text = 0x0f, vbe_banked = 0x1b, vbe_linear = 0x9b;

struct vbe_mode {
    u16 attributes, width, height;
    u8 depth = 4, model = 0, planes = 1;
    // When false, the mode is still listed and described, but set_vbe_mode refuses it.
    bool takes = true;
};

struct bios_mode {
    u8 columns, rows;
    // What it leaves in the attribute mode, graphics miscellaneous and low cursor registers.
    u8 attribute = 0, graphics = 0, cursor = 0;
};

// The VBE replies are written by the standard's offsets, not through the program's records.
struct video_card {
    // Tests may change these fields after plug_in too, since the handlers read most of them at the
    // time of the call; the adapter decides in plug_in which calls are answered at all.
    video_adapter adapter = video_adapter::vga;
    std::map<u8, bios_mode> bios_modes{{3, {80, 25}}, {7, {80, 25}}};
    u8 mode = 3;
    u16 cursor = 0, cursor_shape = 0x0607;
    u16 vbe_version = 0x0300;
    u32 vbe_capabilities = 0;
    std::map<u16, vbe_mode> vbe_modes{};
    std::optional<far_pointer> vbe_list{}; // instead of one inside the reply
    u16 vbe_mode_set = 0;
    // The low byte last written to each port, which serves as the selected register, and the CRTC
    // registers by number.
    std::map<u16, u8> index{}, crtc{};
    u8 misc_output = 0x67;

    u16* cells() const { return &real_memory<u16>(mode == 7 ? 0xb000 : 0xb800, 0); }

    void set_mode(u8 number) {
        // An unknown number changes nothing and reports nothing, so the program can learn of the
        // failure only by asking for the current mode.
        if (!bios_modes.contains(number))
            return;
        mode = number;
        misc_output = mode == 7 ? 0x66 : 0x67;
        cursor = 0;
        // The screen is wiped as by a real mode change. Text found there afterwards must have been
        // put back by the program.
        std::fill_n(cells(), 0x4000, 0);
        real_memory<u16>(0, 0x44a) = bios_modes[mode].columns;
        // A CGA has no row count here. The 0x99 would read as 154 rows, so a program that trusted
        // it on a CGA would fail the 80x25 checks.
        real_memory<u8>(0, 0x484) = adapter == video_adapter::cga ? 0x99 : bios_modes[mode].rows - 1;
        real_memory<u8>(0, 0x485) = 16;
    }

    void describe_controller(bios_register_block& registers) {
        u8* const block = &real_memory<u8>(registers.es, registers.di);
        // The fill also ends the mode list: the two bytes after the last number stay 0xffff. The
        // list starts at 0x22, so at most 110 modes fit with their end mark.
        std::memset(block, 0xff, 256);
        std::memcpy(block, "VESA", 4);
        store_unaligned(block + 0x04, vbe_version);
        store_unaligned(block + 0x0a, vbe_capabilities);
        // By default the list pointer leads back into the reply block itself, so the program has
        // to read the list before it reuses that memory.
        store_unaligned(block + 0x0e, vbe_list.value_or(far_pointer{u16(registers.di + 0x22), registers.es}));
        store_unaligned<u16>(block + 0x12, 0x100);
        for (u8* next = block + 0x22; const auto& entry : vbe_modes)
            store_unaligned(std::exchange(next, next + 2), entry.first);
        registers.ax = 0x004f;
    }

    void describe_mode(bios_register_block& registers) {
        // For an unknown mode AX keeps the function number instead of 0x004f, which the program
        // must take as a failure.
        if (!vbe_modes.contains(registers.cx))
            return;
        const vbe_mode& known = vbe_modes[registers.cx];
        u8* const block = &real_memory<u8>(registers.es, registers.di);
        // The program has to clear the block before each call, or fields that a BIOS leaves alone
        // would show values of the mode described before.
        EXPECT_THAT(std::span(block, 256), Each(0));
        store_unaligned(block, known.attributes);
        // Bytes in a line: 1024 pixels of 16 bits give 2048.
        store_unaligned<u16>(block + 0x10, known.width * known.depth / 8);
        store_unaligned(block + 0x12, known.width);
        store_unaligned(block + 0x14, known.height);
        block[0x18] = known.planes, block[0x19] = known.depth, block[0x1b] = known.model, block[0x1d] = 9;
        std::ranges::copy(std::array<u8, 8>{5, 10, 6, 4, 3, 1, 2, 15}, block + 0x1f);
        store_unaligned<u32>(block + 0x28, 0xfd000000);
        registers.ax = 0x004f;
    }

    void set_vbe_mode(bios_register_block& registers) {
        registers.ax = 0x014f;
        // The mask drops request bits such as 0x4000, so 0x4117 finds mode 0x117. A number that is
        // not in the map throws, which fails the test.
        if (!vbe_modes.at(registers.bx & 0x1ff).takes)
            return;
        // Kept with its request bits, so that tests can see whether the linear framebuffer was
        // asked for.
        vbe_mode_set = registers.bx;
        std::fill_n(cells(), 0x4000, 0);
        registers.ax = 0x004f;
    }

    // Bit 0 of the miscellaneous output register moves the CRTC between its colour and monochrome
    // addresses, so a program that assumes 0x3d4 finds nothing in mode 7.
    u16 crtc_port() const { return misc_output & 1 ? 0x3d4 : 0x3b4; }

    u8 read(u16 port) {
        if (port == 0x3c1 && index[0x3c0] == 0x10)
            return bios_modes[mode].attribute;
        if (port == 0x3cf && index[0x3ce] == 6)
            return bios_modes[mode].graphics;
        // The low cursor register comes from the current BIOS mode; the other CRTC registers give
        // back what write() stored.
        if (port == crtc_port() + 1)
            return index[port - 1] == 0x0f ? bios_modes[mode].cursor : crtc[index[port - 1]];
        return port == 0x3cc ? misc_output : 0xff;
    }

    void write(port_write written) {
        // Each write selects a register by its low byte. A word such as 0x0b06 selects register 6
        // and also carries the data 0x0b.
        const u8 low = index[written.port] = u8(written.value);
        if (written.port == 0x3c2)
            misc_output = low;
        // Registers 0 to 7 are locked while bit 7 of register 0x11 is set, as plug_in leaves it.
        // The program must clear that bit before it writes the timings, or register 6 and 7 keep
        // their old values.
        if (written.port == crtc_port() && written.value > 0xff && (low > 7 || !(crtc[0x11] & 0x80)))
            crtc[low] = written.value >> 8;
    }

    // The last line shown has its low eight bits in register 0x12, bit 8 in bit 1 of register 7
    // and bit 9 in bit 6. With 0x8f and 0x1f that is 143 + 256, so 400 lines.
    int lines_shown() { return (crtc[0x12] | (crtc[7] & 2) << 7 | (crtc[7] & 0x40) << 3) + 1; }

    // The handlers hold a pointer to this object, so it must stay in place while they are in use;
    // start() therefore plugs in the fixture's own copy, not the model passed to it.
    void plug_in() {
        using registers = bios_register_block;
        serve(0x10, 0x0000, [this](registers& call) { set_mode(call.al); });
        serve(0x10, 0x0100, [this](registers& call) { cursor_shape = call.cx; });
        serve(0x10, 0x0200, [this](registers& call) { cursor = call.dx; });
        serve(0x10, 0x0300, [this](registers& call) { call.cx = cursor_shape, call.dx = cursor; });
        // Bit 7 is set on top of the mode number, and the program has to mask it off before it
        // compares modes.
        serve(0x10, 0x0f00, [this](registers& call) { call.al = mode | 0x80, call.bh = 2; });
        // Loading a font changes the character height but leaves the row count at 0x484, so the
        // program has to work out the new number of rows itself.
        serve(0x10, 0x1111, [](registers&) { real_memory<u8>(0, 0x485) = 14; });
        serve(0x10, 0x1112, [](registers&) { real_memory<u8>(0, 0x485) = 8; });
        // On a CGA nobody answers this call and BL keeps the 0x10 it was called with; that is how
        // the program tells the two apart.
        if (adapter != video_adapter::cga)
            serve(0x10, 0x1200, [](registers& call) { call.bx = call.bl == 0x10 ? 0x0103 : call.bx; });
        if (adapter == video_adapter::vga) {
            serve(0x10, 0x1a00, [](registers& call) { call.al = 0x1a; });
            serve(0x10, 0x4f00, [this](registers& call) { describe_controller(call); });
            serve(0x10, 0x4f01, [this](registers& call) { describe_mode(call); });
            serve(0x10, 0x4f02, [this](registers& call) { set_vbe_mode(call); });
        }
        machine.on_port_read = [this](u16 port) { return read(port); };
        machine.on_port_write = [this](port_write written) { write(written); };
        crtc = {{0x07, 0x1f}, {0x11, 0x8e}, {0x12, 0x8f}};
        set_mode(mode);
    }
};

class Video : public setup_test {
protected:
    Video() { start({}); }

    // The PC is reset before the card is plugged in, so handlers that a test adds for itself
    // belong after this call. The heap grows by heap_size from the end that the reset leaves; 0
    // adds nothing.
    void start(const video_card& model, u32 heap_size = 0x8000) {
        reset_pc();
        card = model;
        card.plug_in();
        setup_heap_end += heap_size;
    }

    // The user types only after the program has once found the keyboard empty. A second passes at every third look at
    // the clock.
    void set_up(u16 request, std::string_view typed = "", std::string_view typed_ahead = "") {
        std::deque<char> waiting(typed_ahead.begin(), typed_ahead.end());
        // Hands over one key at a time, and only once the earlier ones are read.
        const auto type_next = [&] {
            if (waiting.empty() && !typed.empty()) {
                waiting.push_back(typed.front());
                typed.remove_prefix(1);
            }
        };
        // The zero flag means that no key waits. This look at the keyboard never makes the user
        // type; a look at the clock or a blocking read does. The handlers refer to locals of this
        // call and must not run after it returns.
        serve(0x16, 0x0100, [&](bios_register_block& reply) { reply.eflags = waiting.empty() ? flags_zero : 0; });
        serve(0x16, 0x0000, [&](bios_register_block& reply) {
            type_next();
            // With no key left, at() throws, so a program that reads more than the test typed
            // fails instead of hanging. The cast keeps a character such as 0xe9 from spilling its
            // sign into the scan code.
            reply.ax = 0x5500 | u8(waiting.at(0));
            waiting.pop_front();
        });
        clock_reads = 0;
        serve(0x1a, 0x0200, [&](bios_register_block& reply) {
            type_next();
            // Starting at second 45 makes a wait of 30 seconds run through the change from 59 to
            // 0, which a plain subtraction of seconds would get wrong.
            reply.dh = (45 + clock_reads++ / 3) % 60;
        });
        setup_record.header_copy.video_mode_request = request;
        video_setup();
        // Keys left over mean that the program stopped asking earlier than the test expects.
        EXPECT_EQ(typed, "");
    }

    // The program writes its answer over the request that set_up stored, so this is meaningful
    // after set_up.
    static u16 mode_recorded() { return setup_record.header_copy.video_mode_request; }
    std::string geometry() const {
        return std::to_string(display.text_columns) + "x" + std::to_string(display.text_rows);
    }

    // The calls that change the card, each as AX and BL.
    static std::vector<u32> changes() {
        std::vector<u32> found;
        for (const auto& [interrupt, call] : pc.calls)
            if (interrupt == 0x10 && (call.ah <= 1 || call.ah == 0x11 || (call.ah == 0x12 && call.bl != 0x10)))
                found.push_back(call.ax << 8 | call.bl);
        return found;
    }

    video_card card;
    int clock_reads = 0;
    const display_info& display = setup_record.display_info;
};

TEST_F(Video, OffersWhatEachGenerationOfAdapterHas) {
    const struct {
        video_adapter adapter;
        std::string listing;
        int kind, ega_information;
    } cases[] = {
        {video_adapter::cga, "0 F00   80x25      CGA/MDA/HGC\r\n", 0, 0x10},
        {video_adapter::ega, "0 F00   80x25      EGA   \r\n1 F01   80x43      EGA   \r\n", 0, 0x103},
        {video_adapter::vga,
         "0 F00   80x25      VGA   \r\n1 F01   80x50      VGA   \r\n2 F02   80x43      VGA   \r\n"
         "3 F03   80x28      VGA   \r\n4 F05   80x30      VGA   \r\n5 F06   80x34      VGA   \r\n"
         "6 F07   80x60      VGA   \r\n",
         1, 0x103},
    };
    for (const auto& [adapter, listing, kind, ega_information] : cases) {
        start({.adapter = adapter});
        // The first Enter opens the menu and the second, an empty answer, keeps the current mode,
        // so no call that changes the card may follow.
        set_up(video_mode_ask, "\r\r");
        EXPECT_EQ(pc.printed, prompt + heading + "\r\n" + listing + question + "\r\n");
        EXPECT_EQ(display.display_kind, kind);
        EXPECT_EQ(+display.ega_adapter_info, ega_information);
        EXPECT_EQ(geometry(), "80x25");
        EXPECT_EQ(mode_recorded(), 0x0f04);
        EXPECT_THAT(changes(), ElementsAre());
    }
}

TEST_F(Video, SetsTheStandardTextModes) {
    // Packed as in changes(): 0x111200 is AX 0x1112, which loads the 8-line font, with BL 0. The
    // last call sets the cursor shape, needed because the character height has changed.
    const std::vector<u32> font_8 = {0x000300, 0x111200, 0x120020, 0x120134, 0x010000};
    const std::vector<u32> font_14 = {0x000300, 0x111100, 0x120134, 0x010000};
    // A request can be a menu position (3), a mode number (0x0f03), or rows and columns: 0x2250 is
    // 0x22 = 34 rows of 0x50 = 80. Bit 15 asks for the lines to be fitted to the rows, so 28 rows
    // of 14 lines give 392 instead of 400. For 0x0f02 the BIOS is asked for 350 lines before a
    // second mode set; the model ignores that and stays at 400.
    const struct {
        u16 request;
        const char* geometry;
        int lines;
        u16 cursor_shape;
        std::vector<u32> calls;
    } cases[] = {
        {0xffff, "80x25", 400, 0x0607, {0x000300}},
        {0xfffe, "80x50", 400, 0x0607, font_8},
        {0x0f02, "80x43", 400, 0x0607, {0x000300, 0x120130, 0x000300, 0x111200, 0x120020, 0x120134, 0x010000}},
        {0x0003, "80x28", 400, 0x0b0c, font_14},
        {0x8f03, "80x28", 392, 0x0b0c, font_14},
        {0x0f05, "80x30", 480, 0x0607, {0x000300}},
        {0x8f05, "80x30", 480, 0x0607, {0x000300}}, // the BIOS still believes in 25 rows
        {0x2250, "80x34", 476, 0x0b0c, font_14},
        {0x0f07, "80x60", 480, 0x0607, font_8},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << expected.request);
        start({});
        set_up(expected.request);
        EXPECT_EQ(geometry(), expected.geometry);
        EXPECT_EQ(changes(), expected.calls);
        EXPECT_EQ(card.lines_shown(), expected.lines);
        // The two top bits are the sync polarities, which tell a VGA monitor the height: 0x67
        // stands for 400 lines and 0xe7 for 480, used for 476 as well.
        EXPECT_EQ(card.misc_output, expected.lines > 400 ? 0xe7 : 0x67);
        EXPECT_EQ(card.cursor_shape, expected.cursor_shape);
        EXPECT_EQ(mode_recorded(), expected.request);
        EXPECT_EQ(pc.printed, "");
    }
    // The card is that of the last case, 80x60. Even reading an absent register adds it to the
    // map, so equality also shows that no other CRTC register was touched.
    EXPECT_EQ(card.crtc, (std::map<u16, u8>{
                             {6, 0x0b}, {7, 0x3e}, {0x10, 0xea}, {0x11, 0x0c}, {0x12, 0xdf}, {0x15, 0xe7}, {0x16, 4}}));
    EXPECT_EQ(+display.character_height, 8);
    EXPECT_EQ(+display.display_page, 2);
}

TEST_F(Video, StaysMonochromeAndReachesUnlistedBiosModes) {
    // Mode 7 has its text at 0xb000 and its CRTC at 0x3b4, so the program must use both for the
    // text to survive and the lines to change.
    start({.mode = 7});
    card.cells()[1] = 0x0741;
    set_up(0x8f05);
    EXPECT_EQ(display.display_mode, 7);
    EXPECT_EQ(card.cells()[1], 0x0741);
    EXPECT_EQ(card.lines_shown(), 480);

    start({.bios_modes = {{3, {80, 25}}, {0x54, {132, 43}}}});
    // 0x8154 is BIOS mode 0x54 plus 0x100, with bit 15 for fitted lines. The last line, 687, needs
    // bit 9 of the line count and has bit 8 clear, which other cases do not try.
    set_up(0x8154);
    EXPECT_EQ(geometry(), "132x43");
    EXPECT_EQ(card.lines_shown(), 43 * 16);
}

TEST_F(Video, NotesAHiddenCursor) {
    // The high byte is the first line of the cursor and the low byte its last. Bit 5 of the first
    // line hides the cursor, and so does a first line below the last, as in 0x0806; equal lines
    // still show one.
    for (const auto& [shape, flags] : {std::pair{0x0607, 0}, {0x0707, 0}, {0x2607, 1}, {0x0806, 1}}) {
        start({.cursor_shape = u16(shape)});
        set_up(0x0f04);
        EXPECT_EQ(display.display_flags, flags) << shape;
    }
}

TEST_F(Video, CarriesTheTextOverIntoLargerAndSmallerScreens) {
    for (const auto& [columns, rows] : {std::pair<u16, u16>{132, 43}, {40, 12}}) {
        start({.vbe_modes = {{0x109, {vbe_text, columns, rows}}}});
        for (u16 i = 0; i < 80 * 25; ++i)
            card.cells()[i] = 0x8000 + i;
        card.cursor = 20 << 8 | 70;
        set_up(0x309);

        std::vector<u16> expected(0x4000);
        // The top left part that fits is kept, and new cells become blanks. At 132 columns cell
        // 132 starts row 1 and holds 0x8000 + 80; at 40 columns cell 40 holds the same. Memory
        // past the new screen stays zero.
        for (int i = 0; i < columns * rows; ++i)
            expected[i] = i / columns < 25 && i % columns < 80 ? 0x8000 + i / columns * 80 + i % columns : 0x0720;
        EXPECT_TRUE(std::ranges::equal(std::span(card.cells(), expected.size()), expected));
        EXPECT_EQ(card.vbe_mode_set, 0x109);
        // A cursor outside the smaller screen is pulled in to its last row and column.
        EXPECT_EQ(card.cursor, columns == 132 ? 20 << 8 | 70 : 11 << 8 | 39);
        EXPECT_EQ(display.cursor_row << 8 | display.cursor_column, card.cursor);
    }
}

TEST_F(Video, MakesDoWithASmallHeapAndStaysInsideIt) {
    video_card model{.bios_modes = {{3, {80, 25}}, {0x54, {132, 43}}}};
    for (u16 i = 0; i < 70; ++i)
        model.vbe_modes[0x100 + i] = {vbe_text, 90, 30};
    // A listed mode takes 8 bytes, so 23 bytes hold two. The saved 80x25 screen takes 4000 bytes
    // and is kept if 512 more remain, enough for 64 modes: 4512 just suffices. At 4511 the text is
    // given up and the heap holds all 71 modes.
    const struct {
        u32 heap_size;
        bool kept;
        int vesa_modes, bios_modes;
    } cases[] = {{0, false, 0, 0}, {23, false, 2, 0}, {4511, false, 70, 1}, {4512, true, 64, 0}};
    for (const auto& [heap_size, kept, vesa_modes, bios_modes] : cases) {
        SCOPED_TRACE(heap_size);
        start(model, heap_size);
        card.cells()[0] = 0x0741;
        set_up(video_mode_ask, "\rscan\r1\r");
        const std::string last_listing = pc.printed.substr(pc.printed.find(question) + question.size());
        EXPECT_EQ(std::ranges::count(last_listing, 'S'), vesa_modes + bios_modes);
        EXPECT_EQ(std::ranges::count(last_listing, 'I'), bios_modes);
        EXPECT_EQ(geometry(), "80x50");
        EXPECT_EQ(card.cells()[0], kept ? 0x0741 : 0);
        // The memory after the heap must still be zero, or the program has written past its end.
        EXPECT_THAT(std::span(hw::segment_memory(setup_heap_end), 5000), Each(0));
    }
}

TEST_F(Video, ListsOnlyTheVesaModesThatAKernelCanUse) {
    // Of these, 0x101, 0x10a and 0x117 are expected. The others each break one rule: a planar
    // memory model, no linear framebuffer, several planes, text without BIOS output, or a number
    // above 0x1ff.
    const video_card model{.vbe_modes = {{0x101, {vbe_linear, 640, 480, 8, 4}},
                                         {0x102, {vbe_linear, 800, 600, 4, 3}},
                                         {0x103, {vbe_banked, 800, 600, 8, 4}},
                                         {0x104, {vbe_linear, 800, 600, 8, 4, 4}},
                                         {0x108, {vbe_text & ~4, 80, 60}},
                                         {0x10a, {vbe_text, 132, 43}},
                                         {0x117, {vbe_linear, 1024, 768, 16, 6}},
                                         {0x200, {vbe_text, 132, 60}}}};
    start(model);
    set_up(video_mode_ask, "\r9\r");
    EXPECT_THAT(pc.printed, HasSubstr("VGA   \r\n7 301  640x480x8   VESA  \r\n8 30A  132x43      VESA  \r\n"
                                      "9 317 1024x768x16  VESA  \r\nEnter"));
    // The linear framebuffer has to be asked for with bit 14, besides the mode number.
    EXPECT_EQ(card.vbe_mode_set, 0x4117);

    start(model);
    card.vbe_version = 0x0101;
    set_up(video_mode_ask, "\r\r");
    EXPECT_THAT(pc.printed, Not(HasSubstr("VESA")));
}

TEST_F(Video, ReadsAVesaListNoFurtherThanItsSegment) {
    // The list starts three bytes before the end of its segment: one whole number fits, and the
    // next would straddle the end. Reading on would find 0x109 again and list the mode twice.
    start({.vbe_modes = {{0x109, {vbe_text, 132, 25}}}, .vbe_list = far_pointer{0xfffd, 0xc000}});
    std::ranges::copy(std::array<u8, 5>{0x09, 0x01, 0x09, 0x01, 0x09}, real_memory(0xcfffd));
    set_up(video_mode_ask, "\r\r");
    EXPECT_THAT(pc.printed, HasSubstr("VGA   \r\n7 309  132x25      VESA  \r\nEnter"));
}

TEST_F(Video, DescribesALinearFramebuffer) {
    // With 16 bits the masks come from the mode's description. With 8 bits each colour is 8 wide
    // if the capabilities offer it and the BIOS agrees to the switch, and otherwise 6.
    const struct {
        u8 depth;
        u32 capabilities;
        bool dac_answers;
        std::vector<u8> masks;
    } cases[] = {
        {16, 1, true, {5, 10, 6, 4, 3, 1, 2, 15}},
        {8, 1, true, {8, 0, 8, 0, 8, 0, 8, 0}},
        {8, 1, false, {6, 0, 6, 0, 6, 0, 6, 0}},
        {8, 0, true, {6, 0, 6, 0, 6, 0, 6, 0}},
    };
    for (const auto& [depth, capabilities, dac_answers, masks] : cases) {
        // Without a heap the mode is in no list.
        start({.vbe_capabilities = capabilities, .vbe_modes = {{0x117, {vbe_linear, 1024, 768, depth, 6}}}}, 0);
        const u16 status = dac_answers ? 0x004f : 0x014f;
        serve(0x10, 0x4f08, [=](auto& call) { call.ax = call.bl == 0 ? status : 0x014f; });
        serve(0x10, 0x4f0a, [=](auto& call) { call.ax = status, call.es = 0xc000, call.di = 0x1230; });
        set_up(0x317);
        EXPECT_EQ(card.vbe_mode_set, 0x4117);
        // The masks are read as eight bytes in a row from red_mask_bits, so the record has to keep
        // those fields next to each other.
        EXPECT_EQ(std::vector(&display.red_mask_bits, &display.red_mask_bits + 8), masks);
        EXPECT_THAT(
            (std::vector<u32>{display.display_kind, display.framebuffer_width, display.framebuffer_height,
                              display.framebuffer_depth, display.framebuffer_line_bytes, display.framebuffer_base_low,
                              display.framebuffer_size, display.framebuffer_pages, display.vbe_mode_attributes}),
            ElementsAre(0x23, 1024, 768, depth, 128 * depth, 0xfd000000, 0x100, 9, vbe_linear));
        // A refused call must leave the interface address at zero, not at what the registers
        // happened to hold.
        EXPECT_EQ(display.pm_interface_segment * 16 + display.pm_interface_offset, dac_answers ? 0xc1230 : 0);
    }
}

TEST_F(Video, AsksAgainWhenAModeDoesNotTake) {
    // These fail in different ways: a position one past the list, BIOS modes that the card
    // ignores, VESA modes that are unknown or banked, and 0x317, which is described but refuses to
    // be set. The space then leaves the prompt with the current mode.
    for (const u16 request : {0x0f08, 0x0007, 0x0160, 0x0180, 0x0300, 0x0303, 0x0317}) {
        start({.vbe_modes = {{0x103, {vbe_banked, 800, 600}}, {0x117, {vbe_linear, 1024, 768, 16, 0, 1, false}}}});
        set_up(request, " ");
        EXPECT_EQ(pc.printed, (testing::Message() << "Undefined video mode number: " << std::hex << request << "\r\n"
                                                  << prompt)
                                  .GetString());
        EXPECT_EQ(mode_recorded(), 0x0f04);
        EXPECT_EQ(display.display_kind, display_kind_vga_text);
    }
}

TEST_F(Video, GoesBackWhenTheBiosSetsAnotherModeThanTheOneAskedFor) {
    // Asked for mode 0x60, this BIOS enters mode 7. The program must notice, return to mode 3 and
    // put the text back, since each mode set has wiped the screen.
    serve(0x10, 0x0060, [this](bios_register_block&) { card.set_mode(7); });
    card.cells()[0] = 0x0741;
    set_up(0x160, " ");
    EXPECT_EQ(card.mode, 3);
    EXPECT_EQ(card.cells()[0], 0x0741);
}

TEST_F(Video, PromptIgnoresKeysTypedAheadAndGivesUpAfterThirtySeconds) {
    // Had the keys typed ahead counted, the menu would have been opened and 80x50 chosen.
    set_up(video_mode_ask, "", "\r1\r");
    EXPECT_EQ(pc.printed, prompt);
    EXPECT_EQ(clock_reads / 3, 30);
    EXPECT_EQ(mode_recorded(), 0x0f04);

    start({});
    // The length is given because the text contains a zero byte. The keys x and y beep, while the
    // zero ends the wait without a beep, long before the time is up.
    set_up(video_mode_ask, std::string_view("xy\0", 3));
    EXPECT_EQ(pc.printed, prompt + "\a\a");
    EXPECT_LT(clock_reads, 10);
}

TEST_F(Video, MenuEditsAnAnswerOfAtMostFourCharacters) {
    // Backspace on an empty answer does nothing, and the minus, 0xe9 and space are ignored without
    // an echo. The 9 would be a fifth character and is dropped, so the next backspace takes away
    // the 1 and the 7 completes 0F07.
    set_up(video_mode_ask, "\r\b0F-\xe9 019\b7\r");
    EXPECT_THAT(pc.printed, EndsWith(question + "0F01\b \b7\r\n"));
    EXPECT_EQ(geometry(), "80x60");
    EXPECT_EQ(mode_recorded(), 0x0f07);
}

TEST_F(Video, MenuHasThreeColumnsFromTwentyModesAndKeysForThirtySix) {
    const auto list = [this](u16 count, std::string_view typed) {
        start({});
        // The card has seven modes of its own, so VESA modes numbered from 7 bring the list to
        // count, and a mode's height equals its position: i is position 18, 90x18.
        for (u16 i = 7; i < count; ++i)
            card.vbe_modes[0x100 + i] = {vbe_text, 90, i};
        set_up(video_mode_ask, typed);
    };
    list(19, "\r\r");
    EXPECT_THAT(pc.printed, HasSubstr(prompt + heading + "\r\n"));
    list(20, "\r\r");
    EXPECT_THAT(pc.printed, HasSubstr(prompt + heading + heading + heading + "\r\n"));
    EXPECT_THAT(pc.printed, HasSubstr("\r\ni 312   90x18      VESA  j 313   90x19      VESA  \r\nEnter"));
    // Keys run from 0 to 9 and a to z, so position 35 is the last with one and the next three are
    // listed with a blank. A capital Z is accepted too. The 39 modes fill 13 rows, and a full last
    // row must not be followed by an empty line.
    list(39, "\rZ\r");
    EXPECT_THAT(pc.printed, HasSubstr("z 323   90x35      VESA  \r\n  324   90x36      VESA    325"));
    EXPECT_THAT(pc.printed, HasSubstr("90x38      VESA  \r\nEnter"));
    EXPECT_EQ(geometry(), "90x35");
}

TEST_F(Video, ScanFindsTheCardsOwnTextModesOnceAndLeavesTheScreenAsItWas) {
    // Modes 0x14 and 0x7f are the ones to be found. 0x13 lies below the range scanned, and 0x30 to
    // 0x32 each have one register that does not look like a text mode.
    video_card model{.bios_modes = {{3, {80, 25}},
                                    {0x13, {40, 25}},
                                    {0x14, {132, 25}},
                                    {0x30, {80, 30, 1}},
                                    {0x31, {80, 30, 0, 1}},
                                    {0x32, {80, 30, 0, 0, 9}},
                                    {0x7f, {100, 37}}}};
    start(model);
    card.cells()[0] = 0x0741;
    set_up(video_mode_ask, "\rscan\rSCAN\r\r");
    EXPECT_THAT(pc.printed,
                EndsWith("VGA   \r\n7 114  132x25      BIOS  \r\n8 17F  100x37      BIOS  \r\n" + question + "\r\n"));
    // The second scan, in capitals, lists the modes again without trying them on the card again.
    EXPECT_EQ(std::ranges::count(functions_called(0x10), 0x0014), 1);
    EXPECT_EQ(card.mode, 3);
    EXPECT_EQ(card.cells()[0], 0x0741);

    start(model);
    set_up(video_mode_ask, "\rscan\r8\r");
    EXPECT_EQ(geometry(), "100x37");

    model.adapter = video_adapter::cga;
    start(model);
    // On a CGA, scan must not try any mode.
    set_up(video_mode_ask, "\rscan\r\r");
    EXPECT_THAT(changes(), ElementsAre());
}

} // namespace
} // namespace korva::test
