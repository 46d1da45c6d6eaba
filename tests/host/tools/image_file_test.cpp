// The built image file as loaders and binutils see it, and the commands that make it.
#include "runtime/payload_format.hpp"
#include "tests/support/emulation/programs.hpp"
#include "tools/elf_file.hpp"

#include <gmock/gmock.h>
#include <sstream>
#include <zstd.h>

namespace korva::test {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::MatchesRegex;

constexpr u64 protected_mode_start = 0x5000;

class ImageFile : public testing::Test {
protected:
    template <class T = u32>
    T at(u64 offset) const {
        // Reads at offsets of any alignment. at() checks the first byte of the value, not its end.
        return load_unaligned<T>(&file.at(offset));
    }

    const char* text_at(u64 offset) const { return reinterpret_cast<const char*>(&file.at(offset)); }
    u64 symbol(const char* name) const { return linked.symbol_value(name); }

    // Read anew for each test, together with the linked ELF file, whose symbols say where things
    // lie in the image after protected_mode_start.
    const bytes file = read_file(built_file("korva.img"));
    const tools::elf_file linked{read_file(built_file("images/korva/image.elf"))};
};

TEST_F(ImageFile, CarriesTheBootProtocolHeader) {
    // Values are little-endian, so the field at the lowest offset is the rightmost group: at 0x200
    // come the jump 0x6aeb, the letters HdrS and the version 0x020f.
    const std::tuple<u64, u64, u64> offset_size_value[] = {
        {0x038, 8, 0x40'818223cd},
        {0x050, 8, 0x0206'00a0'00000001},
        {0x1ef, 1, 0xff},
        {0x1f1, 3, 0x0001'27},
        {0x1f4, 4, (file.size() - protected_mode_start) / 16},
        {0x1f8, 8, 0xaa55'0000'ffff'0000},
        {0x200, 8, 0x020f'53726448'6aeb},
        {0x208, 6, 0x1000'00000000},
        {0x210, 8, 0x00100000'8000'01'00},
        {0x224, 8, 0x5c20},
        {0x22c, 8, 0x00200000'7fffffff},
        {0x234, 8, 0x000007ff'007f'15'01},
        {0x248, 4, 0x2cc},
        {0x258, 8, 0x1000000},
        {0x264, 4, symbol("handover_start_64") - 0x200},
        {0x4000, 8, (protected_mode_start + symbol("compat_ia32_start")) << 32 | 0x014c'08'01},
        {0x4008, 1, 0},
        {protected_mode_start + 0x2cc, 6, 0x88'04'fd2fb528},
        {protected_mode_start + at(0x268), 8, 0x10'506f544b},
        {protected_mode_start + at(0x268) + 8, 8, 0x8000000a'00000010},
    };
    for (const auto& [offset, size, value] : offset_size_value)
        EXPECT_EQ(at<u64>(offset) & UINT64_MAX >> (64 - 8 * size), value) << "at " << hex(offset);
    EXPECT_THAT(text_at(0x200 + at<u16>(0x20e)), MatchesRegex(".+ \\(.+\\) [-0-9]{10} [:0-9]{8} UTC"));

    // The payload's length includes four bytes after the compressed frame, which hold the unpacked
    // size. They are left out of the frame and used to size the buffer.
    const u64 frame = protected_mode_start + at(0x248), frame_length = at(0x24c) - 4;
    bytes content(at(frame + frame_length));
    EXPECT_EQ(ZSTD_decompress(content.data(), content.size(), &file[frame], frame_length), content.size());
    // The kernel inside is carried without section headers.
    EXPECT_EQ(tools::elf_file(content).header.e_shnum, 0);
}

TEST_F(ImageFile, IsAnEfiApplicationToBinutils) {
    const std::string dump = output_of({"objdump", "-p", "-h", built_file("korva.img")});
    for (const char* line :
         {"file format pei-x86-64", "Subsystem\\s+0000000a", "DllCharacteristics\\s+00000100", "MajorImageVersion\\s+3",
          "SizeOfHeaders\\s+00001000", "0 .setup +00003000 +0+1000 +0+1000 +00001000", "1 .compat +00001000 +0+4000",
          "2 .text +[0-9a-f]+ +0+5000", "3 .sbat +00001000", "4 .data"})
        EXPECT_THAT(dump, ContainsRegex(line));

    // The sections tile the file and the memory, and none is both writable and executable.
    u64 file_end = 0x1000, memory_end = 0x1000;
    // Five section headers of 40 bytes. The fields read are the size in memory at 8, address at
    // 12, size in the file at 16, offset in the file at 20 and flags at 36. Each section must
    // begin where the one before ended, the first after the 0x1000 bytes of headers.
    for (u64 section = 0xf8; section < 0x1c0; section += 40) {
        EXPECT_EQ(at(section + 12), memory_end);
        EXPECT_EQ(at(section + 20), file_end);
        // The two bits are writable and executable; either may be set, but not both.
        EXPECT_NE(at(section + 36) & 0xa0000000, 0xa0000000);
        memory_end += at(section + 8);
        file_end += at(section + 16);
    }
    EXPECT_EQ(file_end, file.size());
    // The size of the image in the PE header has to agree with the sections and with the linker's
    // own end symbol.
    EXPECT_EQ(memory_end, at(0x90));
    EXPECT_EQ(memory_end, protected_mode_start + symbol("image_end"));
    EXPECT_THAT(text_at(protected_mode_start + symbol("sbat_start")),
                MatchesRegex("sbat,1,SBAT Version,sbat,1,[^,\n]+\n([^,\n]+,){5}[^,\n]+\n"));
}

// Our own assembly files are left out: they mix modes, which objdump cannot follow.
TEST_F(ImageFile, HasNoFloatingPointOrVectorInstructionsButTheProbe) {
    std::istringstream listing(output_of({"objdump", "-d", "--no-show-raw-insn", "--no-addresses",
                                          built_file("libimage_code.a"), built_file("libimage_zstd.a")}));
    std::vector<std::string> found;
    usize instructions = 0;
    bool all_64_bit = false;
    for (std::string line; std::getline(listing, line);) {
        // Each archive member starts with such a line. Members built from .S files are skipped
        // until the next one, except those whose names start with huf_.
        if (line.find("file format") != std::string::npos)
            all_64_bit = line.find(".S.o") == std::string::npos || line.starts_with("huf_");
        if (!all_64_bit || !line.starts_with('\t'))
            continue;
        ++instructions;
        const auto has = [&line](const char* text) { return line.find(text) != std::string::npos; };
        // Without addresses an instruction line starts with a tab, so a mnemonic in f comes right
        // after it. The other patterns look for register names and for mnemonics that contain mm0.
        if (line.starts_with("\tf") || has("%st") || has("%mm") || has("mm0") || has("%xmm") || has("%ymm") ||
            has("%zmm"))
            found.push_back(line.substr(1, line.find(' ') - 1));
    }
    // Guards the next check, which would mean little if the listing were empty or its layout had
    // changed.
    EXPECT_GT(instructions, 10000U);
    EXPECT_THAT(found, testing::ElementsAre("fninit", "fnstsw", "fnstcw"));
}

void copy_demo_payload() {
    for (const char* name : {"compressed_payload.bin", "payload_description.bin"})
        copy_file(built_file("images/korva") / name, scratch_file(name));
}

TEST(ImageLink, KeepsTheCopysCodeAboveAKernelThatIsMostlyBss) {
    constexpr u64 kernel_size = 200 * mib;
    copy_demo_payload();
    auto description = load_unaligned<payload_description>(read_file(scratch_file("payload_description.bin")).data());
    // Just the size in the description is raised. The payload itself stays small, as it would for
    // a kernel whose memory is nearly all zero-filled.
    description.layout.payload_area_minimum = kernel_size;
    write_scratch_file("payload_description.bin", bytes_of(description));
    output_of({built_file("link_image"), scratch_file(""), scratch_file("out.img")});

    const tools::elf_file linked(read_file(scratch_file("image.elf")));
    // The field at 0x260 is the memory that the loader must provide, counted from where the kernel
    // will run.
    const u64 working_area_size = load_unaligned<u32>(&read_file(scratch_file("out.img"))[0x260]);
    // The copy lies at the very end of the working area. Its start is therefore the area's size
    // less image_end, and its code follows code_start bytes later.
    const u64 copys_code = working_area_size - linked.symbol_value("image_end") + linked.symbol_value("code_start");
    EXPECT_GE(copys_code, kernel_size);
    // Less than a page may be wasted, so an area that is merely large enough by a wide margin
    // fails as well.
    EXPECT_LT(copys_code, kernel_size + page_size);
}

TEST(ImageLink, RefusesWhatWouldNeedALoaderOrARuntime) {
    copy_demo_payload();

    // Each source hangs from a section that the link always keeps.
    const std::pair<const char*, const char*> cases[] = {
        {"int x; void* used() { return &x; }", ""},
        {"int x; int* p = &x; void* used() { return p; }", "static data holds an address"},
        {"int y, x = y; void* used() { return &x; }", "has a constructor"},
        {"void* missing(); void* used() { return missing(); }", "undefined reference"},
    };
    for (const auto& [source, complaint] : cases) {
        // _Z4usedv is the mangled name of used(). Referring to it from .sbat keeps the function,
        // and what it uses, from being dropped as unused.
        const path file = write_scratch_file("extra.cpp", std::string(source) + R"(
            asm(".pushsection .sbat, \"a\"; .long _Z4usedv - .; .popsection");)");
        output_of({"g++", "-fPIE", "-fvisibility=hidden", "-c", file, "-o", scratch_file("extra.o")});
        const program_result link =
            run_program({built_file("link_image"), scratch_file(""), scratch_file("out.img"), scratch_file("extra.o")});
        EXPECT_EQ(link.status != 0, *complaint != '\0') << source;
        EXPECT_THAT(link.output, HasSubstr(complaint));
    }
}

// scripts/image, run in a folder of its own.
program_result make_image(const std::string& kernel, const std::string& image) {
    // The names are separate arguments, so spaces in them need no quoting, and relative ones are
    // resolved in the scratch folder.
    return run_program({"env", "-C", scratch_file(""), source_file("scripts/image"), kernel, image});
}

TEST(ImageScript, GivesTheSameBytesAsTheBuildWhateverThePaths) {
    copy_file(built_file("demo_kernel/demo_kernel.elf"), scratch_file("my kernels/a b.elf"));
    const program_result result = make_image("my kernels/a b.elf", "my image.img");
    // Stops here on failure, since there may then be no image to read.
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    // Compared inside EXPECT_TRUE so that a difference does not print both files in full.
    EXPECT_TRUE(read_file(scratch_file("my image.img")) == read_file(built_file("korva.img")));
}

TEST(ImageScript, NeverWritesOverTheKernel) {
    copy_file(built_file("demo_kernel/demo_kernel.elf"), scratch_file("kernel.elf"));
    // The second name is spelled differently but leads to the same file, so comparing the names as
    // text would not protect the kernel.
    EXPECT_NE(make_image("kernel.elf", "./kernel.elf").status, 0);
    EXPECT_TRUE(read_file(scratch_file("kernel.elf")) == read_file(built_file("demo_kernel/demo_kernel.elf")));
}

TEST(ImageScript, RefusesInOneLineAndLeavesTheOldImage) {
    write_scratch_file("old.img", "the old image");
    write_scratch_file("text.elf", "no kernel");
    output_of({"strip", built_file("demo_kernel/demo_kernel.elf"), "-o", scratch_file("stripped.elf")});
    // A kernel without symbols, a file that is no ELF file, a missing file and a folder. The
    // message must start with the name as given and consist of one line.
    for (const std::string kernel : {"stripped.elf", "text.elf", "missing.elf", "."}) {
        const program_result result = make_image(kernel, "old.img");
        EXPECT_NE(result.status, 0);
        EXPECT_THAT(result.output, MatchesRegex(kernel + ": [^\n]+; [^\n]+\n"));
        EXPECT_EQ(read_text(scratch_file("old.img")), "the old image");
    }
}

TEST(ImageScript, DoesNotReplaceADeviceOrAPipeWithAFile) {
    // Moving a finished file into place would silently replace the pipe, so the script has to
    // refuse the target, and the pipe must still be one afterwards.
    output_of({"mkfifo", scratch_file("pipe")});
    const program_result result = make_image(built_file("demo_kernel/demo_kernel.elf"), "pipe");
    EXPECT_NE(result.status, 0);
    EXPECT_THAT(result.output, HasSubstr("not a plain file"));
    EXPECT_TRUE(std::filesystem::is_fifo(scratch_file("pipe")));
}

} // namespace
} // namespace korva::test
