// From the load options to the command line, the stub's own options and the initial RAM disk.
#include "tests/host/efi_stub/stub_fixture.hpp"
#include "tests/support/samples/sample_bytes.hpp"

namespace korva::test {
namespace {

using namespace std::string_literals;
using std::string;
using std::u16string;

// EFI_LOAD_OPTION (UEFI 2.10, 3.1.3).
bytes load_option(u32 attributes, const bytes& paths, const u16string& data, int length_error = 0) {
    return packed(attributes, u16(paths.size() + length_error), u"Boot", paths, data);
}

// Its odd length leaves what follows it unaligned.
const bytes boot_path = packed(device_path_node(1, 4, bytes(17)), end_of_device_path());

const string unwrapped = "WARNING: [Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION descriptor\n"
                         "WARNING: [Firmware Bug]: Using OptionalData as a workaround\n";

TEST_ON_BOTH_FIRMWARES(CommandLine);

TEST_P(CommandLine, IsTheLoadOptionsInUtf8CutAtABlank) {
    const auto cut_to = [](int length) {
        return "ERROR: Command line is too long: truncated to " + std::to_string(length) + " bytes\n";
    };
    const auto xs = [](usize count) { return u16string(count, 'x'); };
    const struct {
        bytes options;
        string expected;
        string message = "";
    } cases[] = {
        {{}, ""},
        {{'a'}, ""},
        {{'a', 0, 'b'}, "a"},
        {packed(u"a b\0c"s), "a b"},
        {packed(u"a\r\nb"s), "a\r"},
        {packed(u"\u00e9\u07ff\u0800\U0001f600"s), "\u00e9\u07ff\u0800\U0001f600"},
        {packed(u"a\xdc00\xd800z\xd800"s), "a\ufffd\ufffdz"},
        {packed(u"a " + xs(2045)), "a " + string(2045, 'x')},
        {packed(u"a b\t" + xs(2044)), "a b", cut_to(3)},
        {packed(xs(2047) + u" y"), string(2047, 'x'), cut_to(2047)},
        {packed(u"\u20ac " + xs(2041) + u"\u20ac"), "\u20ac", cut_to(3)},
        {packed(u"a b=\"c d\" e=\"f g" + xs(2100)), "a b=\"c d\"", cut_to(9)},
        {packed(xs(2100) + u" y"), "", cut_to(0)},
    };
    for (const auto& [options, expected, message] : cases) {
        restart();
        fw->load_options = options;
        ASSERT_EQ(boot(), success);
        EXPECT_EQ(command_line(), expected);
        EXPECT_EQ(messages(), message);
    }
}

TEST_P(CommandLine, IsTakenOutOfAWholeLoadOptionWithOneWarning) {
    const u16string data = u"initrd=a b";
    const bytes two_instances = packed(device_path_node(0x7f, 1, {}), device_path_node(0xff, 0xff, {}));
    for (const bytes& options : {load_option(0x1f09, boot_path, data), load_option(0, two_instances, data)}) {
        restart();
        add(*fw, volume{.files = {{u"a", {7}}}});
        fw->load_options = options;
        ASSERT_EQ(boot(), success);
        EXPECT_EQ(command_line(), "initrd=a b");
        EXPECT_EQ(initrd(), bytes{7});
        EXPECT_EQ(messages(), unwrapped);
    }

    restart();
    fw->load_options = load_option(1, boot_path, u"");
    ASSERT_EQ(boot(), success);
    EXPECT_EQ(command_line(), "");
    EXPECT_EQ(messages(), unwrapped);
}

TEST_P(CommandLine, IsPlainTextUnlessAllOfALoadOptionIsRight) {
    std::vector<bytes> cases = {
        load_option(3, boot_path, u"a"),
        load_option(0x10001, boot_path, u"a"),
        load_option(1, boot_path, u"a", 2),
        load_option(1, boot_path, u"a", -4),
        load_option(1, packed(bytes{1, 1, 0, 0}, end_of_device_path()), u"a"),
        load_option(1, {0x7f, 0xff, 3, 0}, u"a", -1),
        load_option(1, {0x7f, 0xff, 7, 0}, u"a", 3),
    };
    for (bytes cut = load_option(1, boot_path, u""); cut.size() > 1;) {
        cut.pop_back();
        cases.push_back(cut);
    }
    for (const bytes& options : cases) {
        restart();
        fw->load_options = options;
        ASSERT_EQ(boot(), success);
        EXPECT_EQ(messages(), "") << testing::PrintToString(options);
        EXPECT_EQ(command_line().substr(0, 1), options.size() < 2 ? "" : string(1, char(options[0])));
    }
}

TEST_P(CommandLine, SteersTheStub) {
    const struct {
        string text;
        string effects;
    } cases[] = {
        {"nokaslrx xquiet efi mem_encrypt video efi=novamap,debugs video=vesa:mode=1", ""},
        {" \tnokaslr=0 noinitrd=1", "fixed no-initrd "},
        {"a=\"b nokaslr\" \"noinitrd\"", "no-initrd "},
        {"--=1 nokaslr -- quiet", "fixed "},
        {string(2039, 'x') + " nokaslr quiet", "fixed "},
        {"quiet efi=debug", "verbose "},
        {"efi=debug quiet", "silent "},
        {"mem_encrypt=off,on mem_encrypt=maybe", "encrypted "},
        {"mem_encrypt=on mem_encrypt=off", ""},
        {"efi=nosoftreserve,disable_early_pci_dma", "all-memory no-dma "},
        {"efi=nosoftreserve,disable_early_pci_dma efi=debug", "verbose no-dma "},
        {"efi=no_disable_early_pci_dma,disable_early_pci_dma", ""},
    };
    for (const auto& [text, expected] : cases) {
        restart();
        loader_record(text);
        fw->memory.back().attributes = memory_specific_purpose;
        add(*fw, initrd_provider{{1}});
        add(*fw, display{{{640, 480}}});
        const pci_function& bridge = add(*fw, pci_function{.class_word = 0x0604});
        add_memory_acceptance(*fw);
        fw->refuse("AllowUnacceptedMemory", unsupported);
        ASSERT_EQ(boot(), success);

        string effects;
        for (const auto& [happened, name] : {
                 std::pair{!(record().header_copy.load_options & placement_randomised_bit), "fixed "},
                 {initrd().empty(), "no-initrd "},
                 {messages().empty(), "silent "},
                 {messages().starts_with("Loaded initrd"), "verbose "},
                 {record().header_copy.extended_load_options != 0, "encrypted "},
                 {record().memory_map[1].range_type == address_range::AddressRangeMemory, "all-memory "},
                 {bridge.command != pci_function{}.command, "no-dma "},
                 {messages().find("mode") != string::npos, "video "},
             })
            effects += happened ? name : "";
        EXPECT_EQ(effects, expected) << text;
    }
}

TEST_ON_BOTH_FIRMWARES(ProvidedInitrd);

TEST_P(ProvidedInitrd, WinsOverFilesAndIsPublished) {
    const bytes contents = add(*fw, initrd_provider{sample_bytes(5000)}).contents;
    add(*fw, volume{.any_other_file = bytes{1}});
    ASSERT_EQ(boot(u"nokaslr initrd=a efi=debug"), success);
    EXPECT_EQ(initrd(), contents);
    EXPECT_EQ(initrd_address(record()), machine.kernel_record - 2 * page_size);
    EXPECT_EQ(installed(initrd_media_guid, loader_data), packed(initrd_address(record()), u64{5000}));
    EXPECT_EQ(messages(), "Loaded initrd from KORVA_EFI_INITRD_MEDIA_GUID device path\n");
}

TEST_P(ProvidedInitrd, OfNoBytesLeavesTheLoadersOwn) {
    add(*fw, initrd_provider{});
    add(*fw, measurement_device{});
    boot_parameters& given = loader_record();
    given.header_copy.initrd_address_low = 0x1000;
    given.header_copy.initrd_length_low = 0x2000;
    ASSERT_EQ(boot(), success);
    EXPECT_EQ(initrd_address(given), 0x1000U);
    EXPECT_EQ(initrd_length(given), 0x2000U);
    EXPECT_EQ(value_at<u64>(fw->table(initrd_media_guid) + 8), 0U);
    EXPECT_EQ(fw->count_of("HashLogExtendEvent"), 0U);
}

TEST_P(ProvidedInitrd, ThatCannotBeHadEndsTheBoot) {
    const auto grow_after_the_probe = [this](initrd_provider& provider) {
        fw->before("LoadFile", [&provider] {
            provider.contents.resize(provider.contents.size() + 2 * page_size);
            return std::nullopt;
        });
    };
    const std::pair<std::function<void(initrd_provider&)>, status> cases[] = {
        {[this](auto&) { fw->refuse("LoadFile", success, 0); }, load_error},
        {[this](auto&) { fw->refuse("LoadFile", not_found, 0); }, load_error},
        {[this](auto&) { fw->refuse("AllocatePages", not_found, 1); }, not_found},
        {grow_after_the_probe, load_error},
    };
    for (const auto& [spoil, expected] : cases) {
        restart();
        loader_record();
        spoil(add(*fw, initrd_provider{bytes(100)}));
        EXPECT_EQ(boot(), expected);
        EXPECT_EQ(messages(), initrd_failed(expected));
        EXPECT_EQ(fw->pages.size(), 1U);
    }
}

TEST_ON_BOTH_FIRMWARES(InitrdFiles);

TEST_P(InitrdFiles, AreNamedAnywhereInTheLoadOptions) {
    const u16string longest(255, 'n');
    const struct {
        u16string options;
        std::vector<u16string> names;
    } cases[] = {
        {u"initrd initrd=", {}},
        {u"noinitrd initrd=a", {}},
        {u"initrd=\\boot\\a.img initrd=//boot/b.img", {u"boot\\a.img", u"boot\\b.img"}},
        {u"xinitrd=a\tb\ninitrd=\u00e9\0initrd=c"s, {u"a\tb", u"\u00e9", u"c"}},
        {u"initrd= initrd=/", {u"", u""}},
        {u"initrd=" + longest + u"initrd=a", {longest, u"a"}},
    };
    for (const bool has_converter : {false, true})
        for (const auto& [options, names] : cases) {
            restart();
            const volume& own = add(*fw, volume{.any_other_file = bytes{7}});
            if (has_converter)
                add(*fw, text_path_converter{});
            ASSERT_EQ(boot(options), success);
            EXPECT_EQ(own.opened, names);
            EXPECT_EQ(initrd(), bytes(names.size(), 7));
            EXPECT_EQ(fw->table(initrd_media_guid) != 0, !names.empty());
            EXPECT_EQ(messages(), "");
        }
}

TEST_P(InitrdFiles, AreJoinedWithoutGapsAndMovedOnlyToGrow) {
    const bytes a = sample_bytes(100, 1), b = sample_bytes(3996, 2), c = sample_bytes(1, 3);
    add(*fw, volume{.number = 0, .files = {{u"a", a}, {u"empty", {}}, {u"c", c}}});
    add(*fw, volume{.number = 1, .files = {{u"d\\b", b}}, .longest_read = 1000});
    add(*fw, text_path_converter{});
    ASSERT_EQ(boot(u"efi=debug initrd=empty initrd=a initrd=Ctrl(1)/d/b initrd=empty initrd=c"), success);
    EXPECT_EQ(initrd(), packed(a, b, c));
    EXPECT_LT(initrd_address(record()), 2 * gib);
    EXPECT_EQ(fw->count_of("FreePages"), 1U);
    EXPECT_EQ(messages(), "Loaded initrd from command line option\n");
}

TEST_P(InitrdFiles, AreReadAMebibyteAtATimeUnlessToldOtherwise) {
    const bytes contents = sample_bytes(2 * mib + 1);
    for (const auto& [options, reads] :
         {std::pair{u"initrd=a efi=nochunk", 1U}, std::pair{u"initrd=a efi=nochunk efi=novamap", 3U}}) {
        restart();
        add(*fw, volume{.files = {{u"a", contents}}});
        ASSERT_EQ(boot(options), success);
        EXPECT_TRUE(initrd() == contents);
        EXPECT_EQ(fw->count_of("Read"), reads);
    }
}

TEST_P(InitrdFiles, GoAboveTheSoftLimitWhenThereIsNoRoomBelowIt) {
    add(*fw, volume{.files = {{u"a", {7}}}});
    fw->refuse("AllocatePages", out_of_resources, 2);
    ASSERT_EQ(boot(u"nokaslr initrd=a"), success);
    EXPECT_EQ(initrd_address(record()), machine.kernel_record - page_size);
    EXPECT_EQ(messages(), "");
}

TEST_P(InitrdFiles, ThatCannotBeLoadedEndTheBoot) {
    const string no_memory = "ERROR: Failed to allocate memory for files\n";
    const struct {
        u16string name;
        status result;
        string message;
    } cases[] = {
        {u"m\u00e9", not_found, "ERROR: Failed to open file: m\xe9\n"},
        {u"Ctrl(0)", load_error, "WARNING: Unexpected device path node type: (7f, ff)\n"},
        {u"short", load_error, "ERROR: Failed to read file\n"},
        {u"huge", out_of_resources, no_memory},
        {u"wraps_to_1", out_of_resources, no_memory},
        {u"wraps_when_rounded", out_of_resources, no_memory},
        {u"page_count_wraps", out_of_resources, no_memory},
    };
    for (const auto& [name, result, message] : cases) {
        restart();
        volume& own = add(*fw, volume{.files = {{u"a", bytes(5000)}},
                                      .claimed_sizes = {{u"short", 5001},
                                                        {u"huge", 4 * gib},
                                                        {u"wraps_to_1", -u64{4999}},
                                                        {u"wraps_when_rounded", -u64{5001}},
                                                        {u"page_count_wraps", bit(44)}}});
        for (const auto& [claiming, size] : own.claimed_sizes)
            own.files[claiming] = bytes(5000);
        add(*fw, text_path_converter{});
        EXPECT_EQ(boot(u"initrd=a initrd=" + name), result);
        EXPECT_EQ(messages(), message + initrd_failed(result));
        EXPECT_EQ(fw->pages.size(), 2U);
    }
}

TEST_P(InitrdFiles, AreGoneWithoutWhenThereIsNoFileSystemOrNoByte) {
    ASSERT_EQ(boot(u"initrd=a"), success);
    EXPECT_EQ(messages(), "ERROR: Failed to handle fs_proto\n");

    restart();
    add(*fw, volume{.files = {{u"a", {}}}});
    ASSERT_EQ(boot(u"initrd=a"), success);
    EXPECT_EQ(messages(), "");
    EXPECT_EQ(fw->table(initrd_media_guid), 0U);
}

TEST_P(InitrdFiles, FallBackToTheImagesVolumeWhenTheNamedOneDoesNotOpen) {
    add(*fw, volume{.number = 0, .files = {{u"a", {7}}}});
    add(*fw, volume{.number = 1});
    add(*fw, text_path_converter{});
    fw->refuse("OpenVolume", unsupported, 0);
    ASSERT_EQ(boot(u"initrd=Ctrl(1)/a"), success);
    EXPECT_EQ(initrd(), bytes{7});
    EXPECT_EQ(messages(), "ERROR: Failed to open volume\n");
}

TEST_P(InitrdFiles, TakeATerminatedNameFromAnyFilePathNode) {
    for (const u16string& units : {u"ab"s, u16string(300, 'n')}) {
        restart();
        const volume& own = add(*fw, volume{.any_other_file = bytes{7}});
        add(*fw, text_path_converter{units});
        ASSERT_EQ(boot(u"initrd=Ctrl(0)/name"), success);
        EXPECT_THAT(own.opened, ElementsAre(units.substr(0, 255)));
    }
}

TEST_ON_BOTH_FIRMWARES(Measurement);

TEST_P(Measurement, CoversTheRawLoadOptionsAndTheInitrd) {
    // EFI_TCG2_EVENT around a TCG_PCClientTaggedEvent.
    const auto tagged_event = [](u32 index, u32 id, const string& text) {
        return packed(u32(27 + text.size()), u32{14}, u16{1}, index, u32{6}, id, u32(text.size() + 1), text, '\0');
    };
    for (const bool has_tpm : {true, false}) {
        restart();
        fw->load_options = load_option(1, boot_path, u"efi=debug");
        const bytes contents = add(*fw, initrd_provider{sample_bytes(5000)}).contents;
        const measurement_device& module = add(*fw, measurement_device{.confidential = true});
        const measurement_device& used = has_tpm ? add(*fw, measurement_device{}) : module;
        ASSERT_EQ(boot(), success);

        const u32 index = has_tpm ? 9 : measurement_device::register_for_pcr_9;
        EXPECT_THAT(used.measured, ElementsAre(measurement{fw->load_options, tagged_event(index, 0x8f3b22ed,
                                                                                          "LOADED_IMAGE::LoadOptions")},
                                               measurement{contents, tagged_event(index, 0x8f3b22ec, "Korva initrd")}));
        EXPECT_EQ(module.measured.empty(), has_tpm);
        EXPECT_TRUE(messages().ends_with("Measured initrd data into PCR 9\n"));
    }
}

} // namespace
} // namespace korva::test
