// The unpack routine with the heap and the decoder under it, and the extract routine on top.
#include "cc_guest/hooks.hpp"
#include "loader/extract.hpp"
#include "loader/scratch_heap.hpp"
#include "loader/unpack.hpp"
#include "loader/vectors.hpp"
#include "loader/zstd_adapter.hpp"
#include "runtime/console.hpp"
#include "tests/support/fake_machine/machine_fixture.hpp"
#include "tests/support/samples/sample_kernel.hpp"

#include <zstd_errors.h>

namespace korva::test {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using tools::append;
using tools::bytes;

constexpr u64 output = 16 * mib;
// Highest offset at which a relocation may start. The test is on the start alone, so a field at
// 0x200 is accepted and one at 0x201 is refused.
constexpr u32 bound = 0x200;

// Global because the callback is a plain function pointer and cannot carry state; start() empties
// it between cases.
std::vector<std::string> reported;

void note_error(const char* message) {
    reported.emplace_back(message);
}

// A payload in a layout of its own, unlike the packer's: both segments move, the first over the headers.
struct handmade_payload {
    handmade_payload() {
        header.e_magic = elf::magic;
        header.e_entry = link_base + 0x30;
        header.e_phoff = sizeof header;
        header.e_phnum = 3;
    }

    void install() const {
        bytes image;
        append(image, header);
        append(image, segments);
        // The headers take 64 + 3 * 56 = 232 bytes and are padded to 0x100, where the first
        // segment's data begins. That data is all 0x11 and the second's all 0xff, so a patched
        // field shows exactly what was added and whether a carry occurred.
        image.resize(0x100);
        image.resize(0x300, 0x11);
        image.resize(0x400, 0xff);
        // The lists sit at the very end of the image, the 64-bit one before the 32-bit one, each
        // with a zero in front. They are read backwards from the end, and that zero is what stops
        // each walk.
        for (const std::vector<i64>& list : {offsets_64, offsets_32}) {
            append(image, u32{0});
            for (const i64 offset : list)
                append(image, low_half(0x81000000 + offset));
        }
        bytes compressed = tools::compress_payload(image, quick_compression);
        // The damage is done before the length is taken, so a truncated payload is recorded with
        // its truncated length.
        damage(compressed);
        install_payload(compressed, {{low_half(compressed.size()), low_half(image.size() + length_error)}, {}, bound});
    }

    elf::file_header header{};
    // The virtual addresses are 0 and only the physical ones are filled in, so the segments land
    // correctly only if the physical address is used. The first moves from 0x100 to 0 and overlaps
    // itself, which needs an overlap-proof copy and headers saved beforehand.
    elf::program_header segments[3] = {{elf::PT_LOAD, 0, 0x100, 0, link_base, 0x200, 0x200, 2 * mib},
                                       {4, 0, 0, 0, 0, gib, gib, 8}, // a note, which is not looked at
                                       {elf::PT_LOAD, 0, 0x300, 0, link_base + 0x200, 0x100, 0x100, 4 * mib}};
    std::vector<i64> offsets_32, offsets_64;
    i64 length_error = 0;
    std::function<void(bytes&)> damage = [](bytes&) {};
};

class Unpack : public machine_test {
protected:
    Unpack() { start(); }

    static void start() {
        reset_machine();
        attach_console();
        add_ram(output, 8 * mib);
        reported.clear();
    }

    template <class T>
    static T at(u64 offset) {
        return load_unaligned<T>(pointer_at(output + offset));
    }
};

// The kernel is placed 2 MiB above its link address, so 0x200000 is added to each field:
// 0x11111111 becomes 0x11311111. At 0x1fe the field straddles both segments and holds 0xffff1111,
// whose sum overflows to 0x001f1111.
TEST_F(Unpack, MovesSegmentsAndPatchesBothKindsOfField) {
    handmade_payload handmade;
    handmade.offsets_32 = {0, 0x1fe};
    handmade.offsets_64 = {0x11};
    handmade.install();
    EXPECT_EQ(unpack_kernel_image(output, link_base + 2 * mib, note_error), 0x30U);
    EXPECT_EQ(at<u64>(0), 0x1111111111311111U);
    EXPECT_EQ(at<u64>(0x11), 0x1111111111311111U);
    EXPECT_EQ(at<u64>(0x1fe), 0xffffffff001f1111U); // the carry is dropped

    handmade.offsets_64 = {bound};
    handmade.install();
    EXPECT_EQ(unpack_kernel_image(output, link_base + 2 * mib, note_error), 0x30U);
    EXPECT_EQ(at<u32>(bound + 4), 0U); // here it is carried
    // The decoder's workspace and the copied program headers must both have been given back by
    // now.
    EXPECT_EQ(scratch_heap.live_allocations, 0U);

    // An offset of -1 stops the machine when it is read, so returning normally proves that the
    // list was skipped.
    handmade.offsets_32 = {-1}; // as linked, the lists are not read
    handmade.install();
    EXPECT_EQ(unpack_kernel_image(output, link_base, note_error), 0x30U);
    EXPECT_EQ(at<u64>(0), 0x1111111111111111U);
}

using spoiler = void (*)(handmade_payload&);

void leaves_a_small_heap(handmade_payload&) {
    scratch_heap = {8, 4096, 0, 0};
}

// Decoder failures go to the callback and the routine then returns UINT64_MAX, which leaves the
// decision to the caller. Faults in the decoded kernel, in the next test, stop the machine
// instead.
TEST_F(Unpack, ReportsWhatTheDecoderRefusesThroughTheCallback) {
    // The recorded length has to match the decoded one in both directions: one byte too few and
    // four too many are both refused.
    const std::pair<spoiler, const char*> cases[] = {
        {[](auto& p) { p.damage = [](bytes& b) { ++b[0]; }; }, "Input is not in the ZSTD format (wrong magic bytes)"},
        {[](auto& p) { p.damage = [](bytes& b) { ++b[b.size() - 5]; }; }, "ZSTD-compressed data is corrupt"},
        {[](auto& p) { p.damage = [](bytes& b) { b.resize(12); }; }, "ZSTD-compressed data is probably corrupt"},
        {[](auto& p) { p.length_error = -1; }, "ZSTD-compressed data is corrupt"},
        {[](auto& p) { p.length_error = 4; }, "ZSTD-compressed data is corrupt"},
        {leaves_a_small_heap, "Out of memory while allocating zstd_dctx"},
    };
    for (const auto& [spoil, message] : cases) {
        start();
        handmade_payload handmade;
        // The heap case changes a global rather than the payload, so it has to come after start().
        spoil(handmade);
        handmade.install();
        EXPECT_EQ(unpack_kernel_image(output, link_base, note_error), UINT64_MAX);
        // Exactly one message is expected, so a failure may not be reported a second time on the
        // way out.
        EXPECT_THAT(reported, ElementsAre(message));
        // The heap only starts over when its count is back at 0, so an error path has to release
        // its blocks as well.
        EXPECT_EQ(scratch_heap.live_allocations, 0U);
    }
}

TEST_F(Unpack, HaltsOnAMalformedKernelWhateverTheCallback) {
    // 65535 program headers of 56 bytes would need 3,669,960 bytes, more than the heap can give.
    // The offset cases lie just outside the permitted range, one byte below the kernel and one
    // above the bound.
    const std::pair<spoiler, const char*> cases[] = {
        {[](auto& p) { p.header.e_magic = 0; }, "Kernel is not a valid ELF file"},
        {[](auto& p) { p.header.e_phnum = 0xffff; }, "Failed to allocate space for phdrs"},
        {[](auto& p) { p.segments[2].p_align = mib; }, "Alignment of LOAD segment isn't multiple of 2MB"},
        {[](auto& p) { p.offsets_32 = {-1}; }, "32-bit relocation outside of kernel!\n"},
        {[](auto& p) { p.offsets_64 = {bound + 1}; }, "64-bit relocation outside of kernel!\n"},
    };
    for (const auto& [spoil, message] : cases) {
        start();
        handmade_payload handmade;
        spoil(handmade);
        handmade.install();
        // The address differs from the link address, as otherwise the relocation lists would not
        // be read and the last two cases would pass unnoticed.
        EXPECT_TRUE(halts([] { (void)unpack_kernel_image(output, 2 * link_base, note_error); }));
        EXPECT_EQ(console_text(), as_fatal(message));
    }
}

using ScratchHeap = machine_test;

// Blocks are handed out upwards at multiples of 8, and a release only lowers the count of live
// blocks. The space is used again once that count reaches 0.
TEST_F(ScratchHeap, StartsOverOnlyWhenEveryBlockIsBack) {
    scratch_heap_set_bounds();
    u8* const start = pointer_at(scratch_heap.heap_start);
    EXPECT_EQ(scratch_heap_alloc(-1), nullptr);
    // The heap is 0x30000 bytes long and a request that would fill it to the last byte is refused;
    // 0x2ffff is the most that fits, as the last check shows.
    EXPECT_EQ(scratch_heap_alloc(0x30000), nullptr);
    EXPECT_EQ(scratch_heap_alloc(5), start);
    EXPECT_EQ(scratch_heap_alloc(5), start + 8);
    scratch_heap_release(start + 8);
    // The released block at start + 8 is not reused while the first is live. A request for 0 bytes
    // still returns a block, and it must be released like the others.
    EXPECT_EQ(scratch_heap_alloc(0), start + 16);
    scratch_heap_release(start + 16);
    scratch_heap_release(start);
    EXPECT_EQ(scratch_heap_alloc(0x2ffff), start);
}

TEST(ZstdAdapter, StreamsInAWorkspaceOfTheSizeItNames) {
    const bytes original(300'000, 'k');
    bytes frame(1000);
    // Cut down to the compressed length, since the streaming loop takes frame.size() as the end of
    // its input.
    frame.resize(ZSTD_compress(frame.data(), frame.size(), original.data(), original.size(), 1));
    ZSTD_frameHeader header;
    ASSERT_EQ(zstd_adapter_frame_header(&header, frame.data(), frame.size()), 0U);
    EXPECT_EQ(zstd_adapter_frame_size(frame.data(), frame.size()), frame.size());

    // The stream object lives inside this workspace, so the vector must outlast the last use of
    // the stream.
    bytes workspace(zstd_adapter_stream_workspace_size(header.windowSize)), decoded(original.size());
    ZSTD_DStream* stream = zstd_adapter_init_stream(0, workspace.data(), workspace.size());
    ASSERT_EQ(zstd_adapter_reset_stream(stream), 0U);
    ZSTD_outBuffer out{decoded.data(), decoded.size(), 0};
    // Each round makes one more byte visible while the read position is kept, so the decoder has
    // to save its state at each possible split of the frame.
    for (ZSTD_inBuffer in{frame.data(), 1, 0}; in.size <= frame.size(); ++in.size)
        ASSERT_FALSE(zstd_adapter_is_error(zstd_adapter_decompress_stream(stream, &out, &in)));
    EXPECT_EQ(decoded, original);
    // A context built in memory supplied by the caller cannot be freed through the library, which
    // answers with this error.
    EXPECT_EQ(zstd_adapter_error_code(zstd_adapter_release_context(stream)), ZSTD_error_memory_allocation);
}

TEST(ZstdAdapter, AllocatesOnlyThroughAWholeAllocator) {
    const ZSTD_customMem allocator{[](void*, usize size) { return malloc(size); },
                                   [](void*, void* block) { free(block); }, nullptr};
    const std::string text = "a dictionary that is also the message, and long enough to be worth referring to";
    // An allocator without functions is refused; there is no quiet fallback to malloc.
    EXPECT_EQ(zstd_adapter_create_context({}), nullptr);
    EXPECT_EQ(zstd_adapter_create_dictionary(text.data(), text.size(), {}), nullptr);
    EXPECT_EQ(zstd_adapter_init_context(nullptr, zstd_adapter_context_size()), nullptr);

    // The message equals the dictionary, so the frame is mostly a reference into it and cannot be
    // decoded without it.
    const std::string message = text;
    // Zeroed so that the 79 characters of the message are followed by a terminator, which the
    // comparison as a C string relies on.
    char frame[100], decoded[100] = {};
    ZSTD_CCtx* compressor = ZSTD_createCCtx();
    const usize length = ZSTD_compress_usingDict(compressor, frame, sizeof frame, message.data(), message.size(),
                                                 text.data(), text.size(), 5);
    ZSTD_freeCCtx(compressor);

    ZSTD_DCtx* context = zstd_adapter_create_context(allocator);
    ZSTD_DDict* dictionary = zstd_adapter_create_dictionary(text.data(), text.size(), allocator);
    EXPECT_TRUE(zstd_adapter_is_error(zstd_adapter_decompress(context, decoded, sizeof decoded, frame, length)));
    zstd_adapter_decompress_with_dictionary(context, decoded, sizeof decoded, frame, length, dictionary);
    EXPECT_EQ(decoded, message);
    // Both releases return 0 on success, and the OR lets one check cover the two.
    EXPECT_EQ(zstd_adapter_release_dictionary(dictionary) | zstd_adapter_release_context(context), 0U);
}

class Extract : public machine_test {
protected:
    // nokaslr keeps the kernel at the given output, so return values can be predicted, and the
    // serial option makes messages readable through console_text(). Globals that a test sets must
    // follow this call, because it resets the machine.
    static boot_parameters& prepare(const std::string& options) {
        reset_machine();
        add_ram(output, 8 * mib);
        install_sample_payload();
        boot_parameters& record = make_record();
        set_command_line(record, "earlyprintk=serial nokaslr " + options);
        record.display_info.text_columns = 80;
        record.display_info.text_rows = 25;
        return record;
    }
};

TEST_F(Extract, PassesOnAMemoryEncryptionRequestThatIsNotOverruled) {
    // The last mem_encrypt option on the line decides.
    const std::pair<const char*, u16> cases[] = {{"", 0},
                                                 {"mem_encrypt=on", 0x80},
                                                 {"mem_encrypt=off mem_encrypt=on", 0x80},
                                                 {"mem_encrypt=on mem_encrypt=off", 0}};
    for (const auto& [options, bits] : cases) {
        boot_parameters& record = prepare(options);
        record.header_copy.load_options = 0xff;
        EXPECT_EQ(boot_extract_main(&record, output), output + 0x40);
        EXPECT_EQ(+record.header_copy.extended_load_options, bits) << options;
        // Only bit 1 is cleared from 0xff. A value left there by the loader must not count as this
        // run's own result, and the other bits pass through.
        EXPECT_EQ(record.header_copy.load_options, 0xfd);
    }
}

TEST_F(Extract, PrintsOnTheScreenThatTheRecordNamesButNotUnderSevEs) {
    // Mode 7 selects the monochrome screen at 0xb0000 with index port 0x3b4; mode 3 uses 0xb8000
    // and 0x3d4. With status 3 neither screen may be written, though the port is still chosen.
    const std::tuple<u8, u64, const char*> cases[] = {{3, 0, "K-"}, {7, 0, "-K"}, {3, 3, "--"}};
    for (const auto& [mode, status, colour_and_monochrome] : cases) {
        boot_parameters& record = prepare("");
        record.display_info.display_mode = mode;
        encryption_status = status;
        boot_extract_main(&record, output);
        // Two rows of 80 cells at 2 bytes each make 320, the first character of the third row.
        const auto third_row = [](u32 screen) { return *hw::low_memory(screen + 320) == 'K' ? 'K' : '-'; };
        EXPECT_EQ((std::string{third_row(0xb8000), third_row(0xb0000)}), colour_and_monochrome);
        EXPECT_EQ(crt_index_port, mode == 7 ? 0x3b4U : 0x3d4U);
    }
}

TEST_F(Extract, ReportsStrayNmisWhileExceptionsCanStillBeServed) {
    boot_parameters& record = prepare("");
    stray_nmi_tally = 3;
    std::string printed_before_removal;
    // The hook overwrites the text at each table load, so what remains is the output up to the
    // last load, the one that removes the table.
    machine.on_interrupt_table_load = [&] { printed_before_removal = console_text(); };
    boot_extract_main(&record, output);
    EXPECT_THAT(printed_before_removal, EndsWith("Spurious early NMIs ignored: 3\n"));
    EXPECT_EQ(+machine.interrupt_table.limit, 0);
}

// Both checks have to come before the unpacking, since the second payload is empty. The console
// gathers the output of both runs, hence the comparison of its end only.
TEST_F(Extract, RefusesADestinationItCannotUse) {
    boot_parameters& record = prepare("");
    EXPECT_TRUE(halts([&] { boot_extract_main(&record, output + page_size); }));
    EXPECT_THAT(console_text(), EndsWith(as_fatal("Destination physical address inappropriately aligned")));

    // With this size the kernel would end one byte past 1 GiB when placed at its link address.
    install_payload({}, {{}, {gib - link_base + 1, 0, 0, 0}, 0});
    EXPECT_TRUE(halts([&] { boot_extract_main(&record, output); }));
    EXPECT_THAT(console_text(), EndsWith(as_fatal("Destination virtual address is beyond the kernel mapping area")));
}

} // namespace
} // namespace korva::test
