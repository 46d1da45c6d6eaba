// What the stub gathers from the firmware's variables and devices.
#include "tests/host/efi_stub/stub_fixture.hpp"
#include "tests/support/samples/sample_bytes.hpp"

namespace korva::test {
namespace {

using namespace std::string_literals;
using std::optional;
using std::string;

TEST_ON_BOTH_FIRMWARES(SecureBoot);

TEST_P(SecureBoot, IsReadFromThreeVariables) {
    using enum secure_boot;
    const variable off{{0}}, on{{1}};
    const struct {
        optional<variable> secure_boot, setup_mode, first_stage;
        korva::secure_boot expected;
    } cases[] = {
        {{}, off, {}, disabled},
        {off, off, {}, disabled},
        {on, on, {}, disabled},
        {on, off, on, disabled},
        {on, {}, {}, enabled},
        {on, off, off, enabled},
        {on, off, variable{{1}, variable_always_accessible | variable_non_volatile}, enabled},
        {on, variable{{1, 1}}, variable{{1, 1}}, enabled},
        {variable{{1, 1}}, off, {}, undetermined},
    };
    const char* const message_for[] = {"", "ERROR: Could not determine UEFI Secure Boot status.\n", "",
                                       "UEFI Secure Boot is enabled.\n"};
    for (const auto& [secure_boot, setup_mode, first_stage, expected] : cases) {
        restart();
        if (secure_boot)
            fw->variables[{u"SecureBoot", global_variable_guid}] = *secure_boot;
        if (setup_mode)
            fw->variables[{u"SetupMode", global_variable_guid}] = *setup_mode;
        if (first_stage)
            fw->variables[{u"MokSBStateRT", first_stage_loader_guid}] = *first_stage;
        ASSERT_EQ(boot(u"efi=debug"), success);
        EXPECT_EQ(record().secure_boot_state, expected);
        EXPECT_EQ(messages(), message_for[u8(expected)]);
    }
}

TEST_ON_BOTH_FIRMWARES(RandomSeed);

TEST_P(RandomSeed, JoinsItsSourcesAndLeavesNoSecondCopy) {
    const string raw(32, random_source::raw_byte), usual(32, random_source::default_byte), stored(64, 'v');
    const string longest(512, 'p');
    const random_source with_raw, without_raw{.has_raw_algorithm = false};
    const struct {
        optional<random_source> source;
        string variable, previous, expected;
        const char* refused = "";
    } cases[] = {
        {with_raw, "", "", raw},
        {without_raw, "", "", usual},
        {{}, stored, "", stored},
        {with_raw, stored, longest, raw + stored + longest},
        {with_raw, "", longest + "p", raw},
        {with_raw, stored, "p", stored + "p", "GetRNG"},
        {with_raw, stored, "p", raw + "p", "SetVariable"},
        {{}, "", "p", "p"},
        {with_raw, stored, "p", "p", "InstallConfigurationTable"},
    };
    for (const auto& [source, variable, previous, expected, refused] : cases) {
        SCOPED_TRACE(expected);
        restart();
        if (source)
            add(*fw, *source);
        if (!variable.empty())
            fw->variables[{u"RandomSeed", random_seed_guid}] = {packed(variable)};
        if (!previous.empty())
            fw->install_table(random_seed_guid,
                              fw->allocate_pool(acpi_reclaim_memory, packed(u32(previous.size()), previous)));
        const usize pool_before = fw->pool.size();
        fw->refuse(refused, device_error, 0);
        ASSERT_EQ(boot(u"nokaslr"), success);

        const bytes table = installed(random_seed_guid, acpi_reclaim_memory).value();
        const u32 length = load_unaligned<u32>(table.data());
        EXPECT_EQ(string(table.begin() + 4, table.begin() + 4 + length), expected);
        EXPECT_EQ(std::count(table.begin() + 4 + length, table.end(), 'v'), 0);
        EXPECT_EQ(fw->variables.empty(), refused != "SetVariable"s);
        // Beside the seeds there are the command line and the map.
        EXPECT_EQ(fw->pool.size() - 2, previous.size() > longest.size() ? pool_before + 1 : 1);
        for (const auto& [address, freed] : fw->freed_pool)
            for (const char* secret : {"rrrr", "vvvv", "pppp"})
                EXPECT_EQ(string(freed.begin(), freed.end()).find(secret), string::npos);
    }
}

TEST_ON_BOTH_FIRMWARES(EventLog);

// The events of the TCG PC Client Platform Firmware Profile, chapter 10.
constexpr u16 sha1 = 4, sha256 = 11;

bytes sha1_event(u32 pcr, u32 type, const bytes& data) {
    return packed(pcr, type, bytes(20), u32(data.size()), data);
}

bytes agile_event(u32 type, u32 data_size, u16 second_algorithm = sha1) {
    return packed(u32{7}, type, u32{2}, sha256, sample_bytes(32), second_algorithm, sample_bytes(20), data_size,
                  sample_bytes(data_size));
}

const bytes log_header = sha1_event(
    0, 3, packed("Spec ID Event03", u32{0}, bytes{0, 2, 0, 2}, u32{2}, sha1, u16{20}, sha256, u16{32}, u8{0}));

event_log log_of(const bytes& before_last, const bytes& last) {
    return {packed(before_last, last), before_last.size()};
}

bytes log_table(u8 format, const bytes& log, usize final_length) {
    return packed(u32(log.size()), u32(final_length), format, log, bytes(3));
}

TEST_P(EventLog, IsCopiedInTheBestFormatOnOffer) {
    const event_log agile = log_of(packed(log_header, agile_event(1, 5)), agile_event(1, 10));
    const event_log plain = log_of(sha1_event(0, 8, bytes(3)), sha1_event(7, 1, bytes(9, 1)));
    const bytes tpm_final = agile_event(1, 1), module_final = agile_event(1, 2);
    const struct {
        measurement_device device;
        optional<bytes> expected;
    } cases[] = {
        {{false, {{1, plain}, {2, agile}}}, log_table(2, agile.contents, tpm_final.size())},
        {{false, {{1, plain}}}, log_table(1, plain.contents, 0)},
        {{false, {{1, plain}, {2, {}}}}, log_table(1, plain.contents, 0)},
        {{false, {{1, {plain.contents, {}}}}}, log_table(1, {}, 0)},
        {{false, {{1, {}}}}, {}},
        {{false, {}}, {}},
        {{true, {{2, agile}}}, log_table(2, agile.contents, module_final.size())},
        {{true, {{1, plain}}}, {}},
    };
    for (const auto& [device, expected] : cases) {
        restart();
        add(*fw, device);
        fw->install_table(tcg2_final_events_guid, fw->keep(packed(u64{1}, u64{1}, tpm_final)));
        fw->install_table(cc_final_events_guid, fw->keep(packed(u64{1}, u64{1}, module_final)));
        ASSERT_EQ(boot(), success);
        EXPECT_EQ(installed(event_log_guid, loader_data), expected);
    }
}

TEST_P(EventLog, CountsOnlyEventsThatCanBeMeasured) {
    const bytes good = agile_event(0, 1);
    const auto changed = [](bytes contents, usize offset, u8 value) {
        contents[offset] = value;
        return contents;
    };
    const struct {
        bytes header, last;
        u64 final_count;
        bool last_counts;
        usize final_events;
    } cases[] = {
        {log_header, agile_event(4, 0), 2, true, 2},
        {log_header, good, bit(32) + 1, true, 1},
        {log_header, good, bit(31) + 1, true, 0},
        {log_header, agile_event(1, 1, 99), 3, false, 1},
        {log_header, agile_event(0, 0), 3, false, 1},
        {log_header, changed(good, 8, 1), 3, false, 1},                                    // the digest count
        {changed(log_header, 0, 1), good, 3, false, 0},                                    // the PCR
        {changed(log_header, 4, 4), good, 3, false, 0},                                    // the type
        {changed(log_header, 27, 1), good, 3, false, 0},                                   // the digest
        {changed(log_header, 47, 1), good, 3, false, 0},                                   // the signature
        {changed(log_header, 56, 0), packed(u32{7}, u32{1}, u32{0}, u32{0}), 3, false, 0}, // no algorithms
    };
    for (const auto& [header, last, final_count, last_counts, final_events] : cases) {
        restart();
        add(*fw, measurement_device{.logs = {{2, log_of(header, last)}}});
        fw->install_table(tcg2_final_events_guid, fw->keep(packed(u64{1}, final_count, good, last, good)));
        ASSERT_EQ(boot(), success);
        const usize final_lengths[] = {0, good.size(), good.size() + last.size()};
        EXPECT_EQ(installed(event_log_guid, loader_data),
                  log_table(2, last_counts ? packed(header, last) : header, final_lengths[final_events]));
    }
}

TEST_ON_BOTH_FIRMWARES(Graphics);

constexpr std::array<u32, 4> masks_24 = {0xff0000, 0xff00, 0xff, 0};

TEST_P(Graphics, SetsTheModeThatTheLastValidRequestNames) {
    const std::vector<video_mode> modes = {
        {640, 480},
        {800, 600},
        {1024, 768, pixels_blt_only},
        {1024, 768, pixels_by_mask, {0xf000, 0x0780, 0x001f, 0}}, // 16 bits, with the holes
        {1024, 768, pixels_rgb},
        {1024, 768},
        {1920, 1080, pixels_by_mask, masks_24},
        {1920, 1080},
        {1080, 1920},
        {4096, 2160, pixels_blt_only},
        {800, 600, pixels_rgb},
    };
    constexpr u32 current = 10;
    const struct {
        string request;
        u32 mode;
        const char* message = "";
    } cases[] = {
        {"mode=1", 1},
        {"mode=0x5", 5},
        {"mode=010", 8},
        {"mode=", 0},
        {"mode=10", current},
        {"mode=11", current, "ERROR: Requested mode is invalid\n"},
        {"mode=2", current, "ERROR: Invalid PixelFormat\n"},
        {"800x600", current},
        {"800x600-bgr", 1},
        {"1024x768", 3},
        {"1024x768-rgb", 4},
        {"01024x0768-32", 4},
        {"1024x768-272", 3},
        {"1024x768-13", current},
        {"1024x600", current},
        {"4096x2160", current},
        {"auto", 7},
        {"list,foo,,auto,", 7},
        {"auto video=efifb:640x480", 0},
        {"1024x768-bgr,mode=3x,640X480,640x,640x480-,640x480-rgb-32,640x480-bgrx,autox,lists,-32", 5},
    };
    for (const auto& [request, mode, message] : cases) {
        SCOPED_TRACE(request);
        restart();
        const display& device = add(*fw, display{modes, current});
        loader_record("video=efifb:" + request);
        ASSERT_EQ(boot(), success);
        EXPECT_EQ(device.current_mode, mode);
        EXPECT_EQ(fw->count_of("SetMode"), mode != current);
        EXPECT_EQ(u32{record().display_info.framebuffer_base_low}, device.first_framebuffer + mode * page_size);
        EXPECT_EQ(u32{record().display_info.framebuffer_width}, modes[mode].width);
        EXPECT_EQ(messages(), message);
    }
}

TEST_P(Graphics, DescribesTheFramebuffer) {
    const struct {
        video_mode mode;
        u64 base;
        u16 depth;
        // Size and shift of red, green, blue and the rest.
        bytes channels;
    } cases[] = {
        {{1024, 768, pixels_rgb, masks_24}, 0xc0000000, 32, {8, 0, 8, 8, 8, 16, 8, 24}},
        {{1024, 768, pixels_bgr}, 0x38'80000000, 32, {8, 16, 8, 8, 8, 0, 8, 24}},
        {{800, 600, pixels_by_mask, masks_24}, 0xc0000000, 24, {8, 16, 8, 8, 8, 0, 0, 0}},
        {{801, 600, pixels_by_mask, {0x1f, 0x0540, 0xf000, 0x80000000}}, 0xc0000000, 15, {5, 0, 5, 6, 4, 12, 1, 31}},
    };
    for (const auto& [mode, base, depth, channels] : cases) {
        restart();
        add(*fw, display{{mode}, 0, base});
        ASSERT_EQ(boot(), success);

        display_info expected{};
        expected.display_kind = 0x70;
        expected.framebuffer_width = u16(mode.width);
        expected.framebuffer_height = u16(mode.height);
        expected.framebuffer_depth = depth;
        expected.framebuffer_base_low = low_half(base);
        expected.framebuffer_base_high = high_half(base);
        expected.framebuffer_line_bytes = u16((mode.width + scan_line_padding) * depth / 8);
        expected.framebuffer_size = expected.framebuffer_line_bytes * mode.height;
        expected.framebuffer_pages = 1;
        expected.display_capabilities = base < 4 * gib ? 1 : 3;
        std::ranges::copy(channels, pointer_at(address_of(&expected.red_mask_bits)));
        EXPECT_EQ(packed(record().display_info), packed(expected));
    }
}

TEST_P(Graphics, TakesTheFirstUsableConsoleOrElseTheFirstUsableDeviceWithItsEdid) {
    const bytes active = sample_bytes(256, 1), discovered = sample_bytes(128, 2), none(128);
    const auto screen = [&](u32 width, bool is_console, optional<bytes> active_edid = {}) {
        return display{{{width, 480}}, 0, 0xc0000000, is_console, active_edid, discovered};
    };
    const display unusable{{{1, 480, pixels_blt_only}, {2, 480}}, 0, 0xc0000000, true, active};
    const struct {
        std::vector<display> devices;
        u32 width;
        bytes edid;
    } cases[] = {
        {{unusable}, 0, none},
        {{unusable, screen(640, false), screen(800, false, active)}, 640, discovered},
        {{screen(640, false), screen(800, true, active), screen(1024, true)}, 800, sample_bytes(128, 1)},
        {{screen(640, true, bytes(127, 1))}, 640, none},
        {{screen(640, true, bytes{})}, 640, none},
    };
    for (const auto& [devices, width, edid] : cases) {
        restart();
        for (const display& device : devices)
            add(*fw, device);
        ASSERT_EQ(boot(), success);
        EXPECT_EQ(u32{record().display_info.framebuffer_width}, width);
        EXPECT_EQ(packed(record().edid_block), edid);
    }
}

TEST_P(Graphics, ListsTheModesAndWaitsForAKeyOrTenSeconds) {
    const string list = "Available graphics modes are 0-4\n"
                        "  * = current mode\n"
                        "  - = unusable mode\n"
                        "Mode   0   : Resolution 640x480-rgb\n"
                        "Mode   1 * : Resolution 800x600-bgr\n"
                        "Mode   2   : Resolution 1024x768-24\n"
                        "Mode   3  -: Resolution 1280x800-blt\n"
                        "Mode   4  -: Resolution 1x2-xxx\n"
                        "\nPress any key to continue (or wait 10 seconds)\n";
    const display device{{{640, 480, pixels_rgb},
                          {800, 600},
                          {1024, 768, pixels_by_mask, masks_24},
                          {1280, 800, pixels_blt_only},
                          {1, 2, 4}},
                         1};
    for (const bool key_pressed : {true, false}) {
        restart();
        add(*fw, device);
        fw->key_pressed = key_pressed;
        ASSERT_EQ(boot(u"quiet video=efifb:auto,list"), success);
        EXPECT_EQ(fw->console_text(), list);
        EXPECT_EQ(fw->arguments_of("SetTimer").at(0)[2], 100'000'000U);
        EXPECT_EQ(fw->count_of("ReadKeyStroke"), key_pressed);
        EXPECT_EQ(fw->count_of("SetMode") + fw->count_of("Stall"), 0U);
    }

    restart();
    add(*fw, device);
    fw->has_console_input = false;
    ASSERT_EQ(boot(u"video=efifb:list"), success);
    EXPECT_EQ(messages(), list + "ERROR: Unable to read key, continuing in 10 seconds\n");
    EXPECT_THAT(fw->arguments_of("Stall"), ElementsAre(call_arguments{10'000'000}));
}

TEST_ON_BOTH_FIRMWARES(Pci);

TEST_P(Pci, OptionRomsFollowTheLoadersNodes) {
    add_node(loader_record(), node_type_option_rom, u8{7});
    const bytes small = sample_bytes(513), largest(16 * mib, 1);
    add(*fw, pci_function{.location = {1, 2, 3, 4}, .vendor = 0xa1a2, .device = 0xb1b2, .rom = small});
    add(*fw, pci_function{.rom = small, .claimed_rom_size = 0});
    add(*fw, pci_function{.rom = small, .claimed_rom_size = 16 * mib + 1});
    add(*fw, pci_function{.rom = small, .claimed_rom_size = 4 * gib + 1});
    add(*fw, pci_function{.claimed_rom_size = 512});
    fw->add_handle({{pci_io_protocol, 0}});
    add(*fw, pci_function{.rom = largest});
    ASSERT_EQ(boot(), success);

    const std::vector<bytes> roms = nodes(node_type_option_rom);
    ASSERT_EQ(roms.size(), 3U);
    EXPECT_EQ(roms[0], bytes{7});
    EXPECT_EQ(roms[1], packed(u16{0xa1a2}, u16{0xb1b2}, u32{0}, u64{513}, u64{1}, u64{2}, u64{3}, u64{4}, small));
    EXPECT_EQ(roms[2].size(), 0x30 + largest.size());
    EXPECT_EQ(messages(), "");
}

TEST_P(Pci, DriversBehindBridgesAreDisconnectedBeforeTheBridgesStop) {
    const auto add_function = [this](u32 bus, u16 class_word, u16 command = 0x0507) -> pci_function& {
        return add(*fw, pci_function{.location = {0, bus, 1, 0}, .class_word = class_word, .command = command});
    };
    const pci_function& root_bridge = add_function(0, 0x0604);
    add_function(0, 0x0106);
    add_function(1, 0x0300);
    const pci_function& other_display = add_function(1, 0x0302);
    const pci_function& stopped_bridge = add_function(1, 0x0604, 0x0003);
    const pci_function& far_bridge = add_function(2, 0x0604);
    fw->before("DisconnectController", [this] {
        EXPECT_EQ(fw->count_of("Pci.Write"), 0U);
        return std::nullopt;
    });
    ASSERT_EQ(boot(u"efi=disable_early_pci_dma"), success);

    EXPECT_THAT(fw->arguments_of("DisconnectController"),
                ElementsAre(call_arguments{other_display.handle, 0, 0}, call_arguments{stopped_bridge.handle, 0, 0},
                            call_arguments{far_bridge.handle, 0, 0}));
    EXPECT_EQ(root_bridge.command, 0x0503);
    EXPECT_EQ(far_bridge.command, 0x0503);
    EXPECT_EQ(fw->count_of("Pci.Write"), 2U);
}

TEST_ON_BOTH_FIRMWARES(Apple);

TEST_P(Apple, PropertiesBecomeANodeOnlyWhenTheyWereRead) {
    const bytes first = sample_bytes(100), grown = sample_bytes(5000, 1);
    const auto boot_with = [this](const char16_t* vendor, apple_properties properties, auto at_second_call) {
        restart();
        fw->vendor = vendor;
        apple_properties& device = add(*fw, properties);
        fw->before("GetAll", [&] { return fw->count_of("GetAll") == 2 ? at_second_call(device) : std::nullopt; });
        EXPECT_EQ(boot(), success);
        return nodes(node_type_device_properties);
    };
    const auto answer = [](optional<status> result) { return [result](apple_properties&) { return result; }; };
    const auto grow = [&grown](apple_properties& device) {
        device.contents = grown;
        return optional<status>{};
    };

    EXPECT_THAT(boot_with(u"Apple", {first}, answer({})), ElementsAre(first));
    EXPECT_THAT(boot_with(u"Apple", {first}, grow), ElementsAre(grown));
    EXPECT_THAT(boot_with(u"Apple", {first}, answer(device_error)), IsEmpty());
    EXPECT_THAT(boot_with(u"Apple", {}, answer({})), IsEmpty());
    EXPECT_THAT(boot_with(u"Apple Inc", {first}, answer({})), IsEmpty());
    EXPECT_THAT(boot_with(u"Apple", {first, 0x10001}, answer({})), IsEmpty());
    EXPECT_EQ(messages(), "ERROR: Unsupported properties proto version\n");
}

TEST_P(Apple, ListedModelsAreToldWhatWillRun) {
    const auto told = [this](const optional<smbios>& tables, u64 version = 2, optional<usize> damaged_byte = {}) {
        restart();
        fw->vendor = u"Apple";
        if (tables)
            add(*fw, *tables);
        if (damaged_byte)
            ++*pointer_at(fw->table(smbios_table_guid) + *damaged_byte);
        const apple_set_os& protocol = add(*fw, apple_set_os{version});
        EXPECT_EQ(boot(), success);
        return protocol.told;
    };
    const smbios by_protocol{{"Maker", "MacBookPro11,3"}}, by_table{{"Maker", "MacBookPro16,4"}, 2, false};
    if (!native()) {
        EXPECT_THAT(told(by_protocol), IsEmpty());
        return;
    }

    const auto version = testing::MatchesRegex("version .* 10\\.9");
    EXPECT_THAT(told(by_protocol), ElementsAre("vendor Apple Inc.", version));
    EXPECT_THAT(told(by_table, 1), ElementsAre(version));
    EXPECT_THAT(told(by_protocol, 0), IsEmpty());
    for (const string model : {"11,5", "13,3", "14,3", "15,1", "15,3", "16,1"})
        EXPECT_EQ(told(smbios{{"MacBookPro" + model}, 1}).size(), 2U) << model;
    for (const string model : {"11,4", "11,", "11,30"})
        EXPECT_THAT(told(smbios{{"MacBookPro" + model}, 1}), IsEmpty()) << model;
    EXPECT_THAT(told(smbios{{"MacBookPro11,3"}, 200}), IsEmpty());
    EXPECT_THAT(told(smbios{{"MacBookPro11,3"}, 1, false, 2}), IsEmpty());
    EXPECT_THAT(told({}), IsEmpty());
    for (const usize damaged_byte : {0x00, 0x04, 0x10, 0x15})
        EXPECT_THAT(told(by_table, 2, damaged_byte), IsEmpty());
}

} // namespace
} // namespace korva::test
