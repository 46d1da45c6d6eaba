// Load options into the command line, the option parser and the file loader, on the scripted firmware of either word
// size. Each must give what a plain model gives, break none of the firmware's rules and keep nothing but its result.
#include "efi_stub/files.hpp"
#include "efi_stub/firmware/services.hpp"
#include "efi_stub/load_options.hpp"
#include "efi_stub/options.hpp"
#include "tests/support/fake_machine/invariant.hpp"
#include "tests/support/scripted_firmware/devices.hpp"

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>

namespace korva::test {
namespace {

using namespace uefi;
using std::string;
using std::u16string;

// A line of exactly 2047 bytes is kept whole; from 2048 bytes on, length_after_cut shortens it.
constexpr usize longest_command_line = 2047;
// Counted in UTF-16 units. What a longer name has beyond this stays in the text and is searched
// for further options.
constexpr usize longest_name = 255;
constexpr u64 soft_limit = 100 * mib;

// Bytes below 0x80 stand for themselves; the others for what mutation would take too long to find.
u16string make_text(const bytes& recipe) {
    // A byte from 0x80 up picks by remainder of 19 pieces: 0x80 is 128, leaves 14 and gives
    // U+20AC. The lone surrogates d83d and de00 form a pair only when they land side by side. The
    // 680 copies of U+0800 take 2040 bytes in UTF-8, seven short of the longest line, so a few
    // more characters reach the cut.
    const u16string pieces[] = {
        u" initrd=",
        u"initrd=",
        u"Ctrl(0)/",
        u"Ctrl(1)",
        u" nokaslr",
        u" -- ",
        u" efi=",
        u"nochunk,",
        u"debug",
        u" mem_encrypt",
        u" video=efifb:",
        u"mode=",
        u"640x480-",
        u"\u00a0",
        u"\u20ac",
        u"\xd83d",
        u"\xde00",
        u16string(127, 'x'),
        u16string(680, u'\u0800'),
    };
    u16string text;
    // The size is tested before each piece and not after it, so the text can overshoot: from 2047
    // units the longest piece takes it to 2727.
    for (const u8 byte : recipe)
        if (text.size() <= longest_command_line)
            text += byte < 0x80 ? u16string(1, byte) : pieces[byte % std::size(pieces)];
    return text;
}

bytes make_load_options(FuzzedDataProvider& input) {
    // ConsumeEnum needs kMaxValue to know the last form it may return.
    enum class form { raw, text, wrapped, kMaxValue = wrapped };
    const form chosen = input.ConsumeEnum<form>();
    if (chosen == form::raw)
        return input.ConsumeRemainingBytes<u8>();

    bytes options;
    if (chosen == form::wrapped) {
        // The node carries 0 to 3 extra bytes, so the text behind the path can also begin at an
        // odd offset.
        const bytes path =
            packed(device_path_node(1, 1, bytes(input.ConsumeIntegralInRange(0, 3))), end_of_device_path());
        options = packed(u32{1}, u16(path.size()), u"B", path);
        // Damages at most one byte, so that nearly valid headers are tried too; a drawn zero
        // leaves the header whole.
        options[input.ConsumeIntegralInRange<usize>(0, options.size() - 1)] ^= input.ConsumeIntegral<u8>();
    }
    // Has to be drawn before the text, which uses up the input. The stray byte is half a UTF-16
    // unit, which text_of leaves out.
    const bool odd_size = input.ConsumeBool();
    append(options, make_text(input.ConsumeRemainingBytes<u8>()), bytes(odd_size, 'z'));
    return options;
}

// Where the optional data begins when these are a whole EFI_LOAD_OPTION, else 0.
usize start_of_text(const bytes& options) {
    // Puts the value together from single bytes, low byte first, because paths and nodes may start
    // at odd offsets.
    const auto u16_at = [&options](usize offset) { return usize(options[offset] | options[offset + 1] << 8); };
    // Attributes may have only bits 0, 3 and 8 to 12 set. Plain text fails here: a leading 'i' is
    // 0x0069, which leaves 0x60 after the mask.
    if (options.size() < 6 || (u16_at(0) & ~0x1f09) != 0 || u16_at(2) != 0)
        return 0;
    // Steps over the description up to its zero, checking the bounds before each read. For "B" the
    // units at 6 and 8 are read, and the path list begins at 10.
    usize paths = 6;
    do {
        paths += 2;
        if (paths > options.size())
            return 0;
    } while (u16_at(paths - 2) != 0);

    // Walks the nodes by their own lengths. A length below 4 ends the walk, since a node of length
    // 0 would never move on. The end node may have type 0x7f or 0xff, and it counts only if it
    // finishes exactly where the stated path length does.
    const usize end = paths + u16_at(4);
    for (usize node = paths; end <= options.size() && node + 4 <= end && u16_at(node + 2) >= 4;
         node += u16_at(node + 2))
        if ((u16_at(node) | 0x80) == 0xffff)
            return node + u16_at(node + 2) == end ? end : 0;
    return 0;
}

u16string text_of(const bytes& options) {
    u16string text;
    // A start of 0 takes the whole buffer as text. The bound i + 1 drops an odd last byte.
    for (usize i = start_of_text(options); i + 1 < options.size(); i += 2)
        text += char16_t(options[i] | options[i + 1] << 8);
    return text;
}

string in_utf8(u32 character) {
    if (character < 0x80)
        return string(1, char(character));
    // The shifted 0xff80 supplies the length marker of the first byte, and the cast drops the bits
    // above it. U+20AC has two following bytes: 0xff80 >> 2 ends in e0, the top bits add 2, and
    // the result is e2 82 ac.
    const int following = character < 0x800 ? 1 : character < 0x10000 ? 2 : 3;
    string encoded(1, char(0xff80 >> following | character >> 6 * following));
    for (int i = following - 1; i >= 0; --i)
        encoded += char(0x80 | (character >> 6 * i & 0x3f));
    return encoded;
}

bool is_ascii_blank(char byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// Gives the position of the last blank outside quotes among the first 2048 bytes, so that no word
// or quoted value is split. A blank at index 2047 still leaves a line of full length; with no such
// blank the line becomes empty.
usize length_after_cut(const string& line) {
    if (line.size() <= longest_command_line)
        return line.size();
    usize cut = 0;
    bool quoted = false;
    for (usize i = 0; i <= longest_command_line; ++i) {
        quoted ^= line[i] == '"';
        if (!quoted && is_ascii_blank(line[i]))
            cut = i;
    }
    return cut;
}

// A surrogate without its partner becomes U+FFFD, but a high one is dropped at the end of the text and of the line.
string expected_command_line(u16string text) {
    const auto is_high = [](u32 unit) { return unit >> 10 == 0x36; };
    const auto is_low = [](u32 unit) { return unit >> 10 == 0x37; };
    // Only the very last unit is dropped here. A high surrogate in front of a zero or a newline
    // goes through the loop and is taken off at the end.
    if (!text.empty() && is_high(text.back()))
        text.pop_back();
    string line;
    std::set<usize> ends_of_high_surrogates;
    // Needs no size check: reading a string at its size gives zero, which stops the loop and also
    // serves as the partner of the last unit.
    for (usize i = 0; text[i] != 0 && text[i] != '\n'; ++i) {
        u32 character = text[i];
        // For d83d de00 this is 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. A joined character is at
        // least 0x10000, so the surrogate tests below cannot match it.
        if (is_high(character) && is_low(text[i + 1]))
            character = 0x10000 + (character % 0x400 << 10) + text[++i] % 0x400;
        line += in_utf8(is_high(character) || is_low(character) ? 0xfffd : character);
        if (is_high(character))
            ends_of_high_surrogates.insert(line.size());
    }
    // If the line ends right behind the replacement of a high surrogate, its three bytes ef bf bd
    // go as well.
    const usize length = length_after_cut(line);
    return line.substr(0, ends_of_high_surrogates.contains(length) ? length - 3 : length);
}

// For a line without quotes.
bool has_option(const string& line, const string& name) {
    string word;
    // The added blank closes the last word, so it is tested like the others.
    for (const char byte : line + ' ') {
        // The byte a0 ends a word even inside a longer character: U+0800 is e0 a0 80 and splits in
        // two. Words behind "--" are not looked at.
        if (!is_ascii_blank(byte) && byte != '\xa0')
            word += byte;
        else if (word == name || word.starts_with(name + '='))
            return true;
        else if (std::exchange(word, "") == "--")
            break;
    }
    return false;
}

std::vector<u16string> expected_names(const u16string& text) {
    // A list of characters, because a literal would end at its leading zero.
    const u16string option = u"initrd=", ends{0, '\n', ' '};
    std::vector<u16string> names;
    // An option with nothing behind it is ignored: "initrd=" alone has size 7, and 0 < 0 fails. In
    // a text shorter than the option the subtraction wraps, but find then gives npos and the loop
    // does not start.
    for (usize at = text.find(option); at < text.size() - option.size() && at != text.npos;
         at = text.find(option, at)) {
        // Leading slashes of both kinds are skipped. A blank straight after the option still gives
        // a name, an empty one.
        at = std::min(text.find_first_not_of(u"/\\", at + option.size()), text.size());
        u16string& name =
            names.emplace_back(text.substr(at, std::min(text.find_first_of(ends, at) - at, longest_name)));
        std::replace(name.begin(), name.end(), u'/', u'\\');
        // The search goes on behind the name, so "initrd=ainitrd=b" is a single file called
        // "ainitrd=b".
        at += name.size();
    }
    return names;
}

void check_command_line(firmware& fw, const efi::loaded_image_protocol& image) {
    const string expected = expected_command_line(text_of(fw.load_options));
    const char* line = efi::command_line_from_load_options(image);
    require(line == expected, "the command line is the text in UTF-8, cut at a blank");

    require(efi::parse_stub_options(line) == efi::EFI_SUCCESS && line == expected, "the parser works on a copy");
    // has_option knows nothing of quotes, so lines with one are left out.
    if (expected.find('"') == expected.npos)
        require(efi::stub_nokaslr == has_option(expected, "nokaslr"), "an option is seen only where it stands");
    require(fw.pool.size() == 1 && fw.pool.contains(address_of(line)), "only the command line is kept");
}

void check_files(firmware& fw, const efi::loaded_image_protocol& image, const volume& own, bool has_converter) {
    const u16string text = text_of(fw.load_options);
    u64 base = 0, length = 0;
    const efi::status result =
        efi::load_files_from_option(image, u"initrd=", 14, soft_limit, UINT64_MAX, &base, &length);

    // With a converter, a "Ctrl(" path may lead away from this volume, so its list of opened files
    // proves nothing. Otherwise success needs at least one opened file and contents that are not
    // empty.
    if (!has_converter || text.find(u"Ctrl(") == text.npos) {
        require(own.opened == expected_names(text), "each item's file is opened");
        require(result == (own.opened.size() * own.any_other_file->size() != 0 ? efi::EFI_SUCCESS : efi::EFI_NOT_READY),
                "files that are there load");
    }
    // Stays empty after a failure, so a failed load must report a length of zero.
    bytes expected;
    for (usize i = 0; i < own.opened.size() && result == efi::EFI_SUCCESS; ++i)
        append(expected, *own.any_other_file);
    require(bytes_at(base, length) == expected && base + length <= soft_limit, "the area holds the files back to back");
    require(fw.pages.size() == (length != 0) && fw.open_objects.empty(), "only the area is kept");
}

void fuzz(FuzzedDataProvider input) {
    firmware fw(input.ConsumeBool() ? 64 : 32);
    // Has to agree with the firmware's word size before any stub code runs.
    native_firmware_flag = fw.word_size == 8;

    bytes contents(input.ConsumeIntegralInRange<usize>(0, 255));
    // Sizes reach past the 200 of longest_read, and the bytes hardly repeat, so a part loaded to
    // the wrong place shows.
    for (usize i = 0; i < contents.size(); ++i)
        contents[i] = u8(i % 251);
    const volume& own = add(fw, volume{.any_other_file = contents, .longest_read = 200});
    const bool has_converter = input.ConsumeBool();
    if (has_converter)
        add(fw, text_path_converter{});
    // Uses up the input, so every other choice is drawn before it.
    fw.load_options = make_load_options(input);

    const bool halted = fw.run([&] {
        efi::stub_system_table = fw.system_table;
        const auto& image = *pointer_at<efi::loaded_image_protocol>(fw.loaded_image);
        check_command_line(fw, image);
        check_files(fw, image, own, has_converter);
    });
    require(!halted, "nothing halts");
    // The text of a broken rule becomes the failure message.
    for (const string& rule : fw.violations)
        require(false, rule.c_str());
}

} // namespace
} // namespace korva::test

extern "C" int LLVMFuzzerTestOneInput(const korva::u8* data, korva::usize size) {
    korva::test::fuzz({data, size});
    return 0;
}
