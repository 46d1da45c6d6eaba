// The stub's main road: the record, the kernel's place, paging, the end of boot services and the memory map.
#include "cc_guest/hooks.hpp"
#include "loader/image_layout.hpp"
#include "loader/paging_levels.hpp"
#include "tests/host/efi_stub/stub_fixture.hpp"
#include "tests/support/samples/sample_bytes.hpp"

namespace korva::test {
namespace {

// The sample kernel's.
constexpr u64 kernel_size = 2 * mib + 0x4000;
constexpr u64 area_size = 4 * mib;

// Where the map has ranges that are only described.
constexpr u64 far_away = 64 * gib;

// Each becomes one entry of the converted map.
void add_separate_ranges(firmware& to, usize count) {
    while (count-- != 0)
        to.memory.push_back({acpi_nvs_memory, far_away + to.memory.size() * mib, page_size});
}

void change_the_map_at_exit(firmware& in, usize times, usize new_ranges) {
    in.before("ExitBootServices", [&in, times, new_ranges] {
        if (in.count_of("ExitBootServices") <= times) {
            add_separate_ranges(in, new_ranges);
            ++in.map_key;
        }
        return std::nullopt;
    });
}

TEST_ON_BOTH_FIRMWARES(Record);

TEST_P(Record, IsBuiltFromNothingButWhatTheStubLearned) {
    ASSERT_EQ(boot(u"nokaslr mem_encrypt=on"), success);
    EXPECT_EQ(messages(), "");
    EXPECT_EQ(machine.kernel_record, (native() ? high_ram_end : low_ram_end) - page_size);
    EXPECT_EQ(command_line(), "nokaslr mem_encrypt=on");

    boot_parameters expected{};
    expected.header_copy.header_word_1f2 = 1;
    expected.header_copy.video_mode_request = 0xffff;
    expected.header_copy.loader_identity = 0x21;
    expected.header_copy.initrd_address_limit = 0x7fffffff;
    expected.header_copy.extended_load_options = 0x80;
    expected.header_copy.command_line_address_low = record().header_copy.command_line_address_low;
    expected.command_line_address_high = record().command_line_address_high;
    expected.secure_boot_state = secure_boot::disabled;
    expected.firmware_info = record().firmware_info;
    expected.alternate_memory_kib = 0x8000;
    add_memory_range(expected, low_ram_start, low_ram_end - low_ram_start);
    add_memory_range(expected, high_ram_start, high_ram_end - high_ram_start);
    EXPECT_EQ(packed(record()), packed(expected));
}

TEST_P(Record, OfALoaderIsCompletedAndOtherwiseLeftAlone) {
    add(*fw, volume{.any_other_file = bytes{1}});
    boot_parameters& given = loader_record();
    given.unused_0cc[0] = 1;
    given.secure_boot_state = secure_boot::enabled;
    given.header_copy.loader_identity = 0x77;
    given.header_copy.load_options = loaded_high_bit;
    given.header_copy.initrd_address_low = 0x1000;
    given.header_copy.initrd_length_low = 0x2000;
    boot_protocol_header expected = given.header_copy;
    expected.load_options |= placement_randomised_bit;
    given.display_info.text_rows = 25;
    given.edid_block[127] = 1;

    ASSERT_EQ(boot(u"nokaslr initrd=unread"), success);
    EXPECT_EQ(packed(given.header_copy), packed(expected));
    EXPECT_EQ(given.unused_0cc[0], 1);
    EXPECT_EQ(given.secure_boot_state, secure_boot::enabled);
    EXPECT_EQ(packed(given.display_info, given.edid_block), bytes(64 + 128));
}

// As a loader leaves it that copies the image's whole first sector: a byte of the PE header where the initrd's length
// has its high half, and the fill bytes before the header, among them the marker.
TEST_P(Record, OfALoaderThatCopiedTheImagesFirstSectorIsCutBackFirst) {
    boot_parameters& given = loader_record("nokaslr");
    given.header_copy.initrd_address_low = 0x1000;
    given.header_copy.initrd_length_low = 0x2000;
    given.initrd_length_high = 6;
    given.unused_0cc[0] = 1;
    const usize fill_start = offsetof(boot_parameters, firmware_info);
    memset(reinterpret_cast<u8*>(&given) + fill_start, 0xff, offsetof(boot_parameters, header_copy) - fill_start);

    ASSERT_EQ(boot(), success);
    EXPECT_EQ(initrd_length(given), 0x2000U);
    EXPECT_EQ(command_line(), "nokaslr");
    EXPECT_EQ(packed(given.unused_0cc[0], given.keyboard_shift_state, given.stale_header_marker), bytes(3));
    EXPECT_EQ(given.secure_boot_state, secure_boot::disabled);
}

TEST_P(Record, IsNotBegunWithAFalseSystemTable) {
    fw->signature ^= bit(63);
    EXPECT_EQ(boot(), invalid_parameter);
    EXPECT_EQ(fw->calls.size(), 1U);
}

TEST_ON_BOTH_FIRMWARES(Placement);

TEST_P(Placement, GivesEverySlotItsShareOfTheSeed) {
    const memory_range never[] = {
        {conventional_memory, 2 * mib, 8 * mib},
        {boot_services_data, 100 * mib, 8 * mib},
        {conventional_memory, 110 * mib, 8 * mib, memory_hot_pluggable | memory_more_reliable},
        {conventional_memory, 120 * mib + page_size, area_size + mib, memory_more_reliable},
    };
    const memory_range across_16_mib{conventional_memory, 12 * mib, 10 * mib};
    const memory_range unaligned{conventional_memory, 63 * mib, 7 * mib - page_size};
    const memory_range specific{conventional_memory, 80 * mib, area_size, memory_specific_purpose};
    const memory_range reliable{conventional_memory, 90 * mib, 6 * mib, memory_more_reliable};
    const memory_range high{conventional_memory, high_ram_start, area_size};
    const struct {
        const char* command_line;
        std::vector<memory_range> ranges;
        std::vector<u64> slots;
    } cases[] = {
        {"", {unaligned, specific, across_16_mib}, {64 * mib, 16 * mib, 18 * mib}},
        {"efi=nosoftreserve", {specific, unaligned}, {80 * mib, 64 * mib}},
        {"", {unaligned, reliable, across_16_mib}, {90 * mib, 92 * mib}},
        {"", {unaligned, high}, native() ? std::vector{64 * mib, high_ram_start} : std::vector{64 * mib}},
    };
    for (const auto& [command_line, ranges, slots] : cases)
        for (usize i = 0; i < slots.size(); ++i) {
            const auto first_seed_of = [count = slots.size()](u64 slot) {
                return (slot * bit(32) + count - 1) / count;
            };
            for (const u64 seed : {first_seed_of(i), first_seed_of(i + 1) - 1}) {
                restart();
                fw->memory.assign(std::begin(never), std::end(never));
                fw->memory.insert(fw->memory.end(), ranges.begin(), ranges.end());
                loader_record(command_line);
                set_seed(seed);
                ASSERT_EQ(boot(), success);
                EXPECT_EQ(kernel_address(), slots[i]) << seed;
                EXPECT_EQ(fw->pages.at(kernel_address()).size, area_size);
                EXPECT_EQ(virtual_base(), 16 * mib);
            }
        }

    restart();
    fw->memory.assign(std::begin(never), std::end(never));
    EXPECT_EQ(boot(), out_of_resources);
    EXPECT_EQ(messages(), unpacking_failed);
}

TEST_P(Placement, IsLessRandomWhereRandomnessWouldDoHarm) {
    const auto blocked_by = [](const std::string& option) {
        return option + " detected on the kernel command line - disabling physical KASLR\n";
    };
    const std::string old_ami = "DEBUG: AMI firmware v2.0 or older detected - disabling physical KASLR\n";
    const struct {
        std::string command_line;
        std::string message;
        const char16_t* vendor = u"Scripted";
        u32 revision = 0x20000;
    } cases[] = {
        {"xmem=1 mem hugepagesz=2M", ""},
        {"mem=2G", blocked_by("mem=")},
        {"xmem=1\tmem=2G", blocked_by("mem=")},
        {"hugepages=1 memmap=1G", blocked_by("memmap=")},
        {"efi=debug -- hugepages=1", blocked_by("hugepages=")},
        {"mem=2G", old_ami, u"American Megatrends"},
        {"", "", u"American Megatrends", 0x20001},
        {"", "", u"American Megatrends Inc."},
        {"", "", u"A"},
    };
    for (const auto& [command_line, message, vendor, revision] : cases) {
        SCOPED_TRACE(command_line);
        restart();
        fw->vendor = vendor;
        fw->revision = revision;
        fw->memory.pop_back();
        loader_record(command_line + " efi=debug");
        set_seed(UINT64_MAX);
        ASSERT_EQ(boot(), success);
        EXPECT_EQ(messages(), message);
        EXPECT_EQ(kernel_address(), message.empty() ? low_ram_end - area_size : 16 * mib);
        EXPECT_EQ(virtual_base(), align_down(gib - kernel_size, 2 * mib));
        EXPECT_EQ(record().header_copy.load_options, placement_randomised_bit);
    }
}

TEST_P(Placement, IsFixedWithNokaslrAndRandomWithoutTheFirmwaresHelp) {
    set_seed(UINT64_MAX);
    ASSERT_EQ(boot(u"nokaslr mem=2G efi=debug"), success);
    EXPECT_EQ(kernel_address(), 16 * mib);
    EXPECT_EQ(virtual_base(), 16 * mib);
    EXPECT_EQ(messages(), "");

    std::set<u64> places, bases;
    for (u64 time = 1; time <= 8; ++time) {
        restart();
        machine.time_stamp = time * 0x1234567;
        ASSERT_EQ(boot(), success);
        places.insert(kernel_address());
        bases.insert(virtual_base());
    }
    EXPECT_GT(places.size(), 2U);
    EXPECT_GT(bases.size(), 2U);
}

TEST_P(Placement, GivesTheAreaBackWhenThePayloadIsDamaged) {
    const_cast<u8&>(compressed_payload[payload.sizes.compressed_payload_length - 5]) ^= 1;
    loader_record();
    EXPECT_EQ(boot(), load_error);
    EXPECT_EQ(fw->console_text(), "EFI stub: WARNING: Decompression failed: ZSTD-compressed data is corrupt\n"
                                  "EFI stub: ERROR: Failed to decompress kernel\n"
                                  "EFI stub: ERROR: efi_stub_entry() failed!\n");
    EXPECT_THAT(fw->pages, IsEmpty());
}

TEST_ON_BOTH_FIRMWARES(KernelCode);

TEST_P(KernelCode, IsMadeExecutableByTheAttributeProtocolFirst) {
    for (const bool second_range : {false, true}) {
        restart(second_range);
        add(*fw, memory_attributes{});
        add(*fw, dxe_services{{{0, gib, memory_not_executable}}});
        ASSERT_EQ(boot(u"nokaslr"), success);
        for (const auto& [name, attribute] : {std::pair{"SetMemoryAttributes", memory_read_only},
                                              std::pair{"ClearMemoryAttributes", memory_not_executable}}) {
            std::vector<call_arguments> expected{{16 * mib, 0x2000, attribute}};
            if (second_range)
                expected.push_back({20 * mib, 0x1000, attribute});
            EXPECT_EQ(fw->arguments_of(name), expected);
        }
        EXPECT_EQ(fw->count_of("GetMemorySpaceDescriptor"), 0U);
    }
}

TEST_P(KernelCode, IsUnprotectedThroughTheDxeServicesOtherwise) {
    constexpr u64 code = 16 * mib, middle = code + page_size, writable = memory_write_back;
    constexpr u32 mapped_io = 3, more_reliable = 5;
    const struct {
        dxe_services services;
        std::vector<call_arguments> changes;
        const char* message = "";
    } cases[] = {
        {{{{0, middle, memory_not_executable}, {middle, 8 * gib, memory_read_only, more_reliable}}},
         {{code, page_size, writable}, {middle, page_size, writable}, {20 * mib, page_size, writable}}},
        {{{{0, middle, writable}, {middle, mib, memory_read_only}, {20 * mib, mib, memory_read_only, mapped_io}}},
         {{middle, page_size, writable}}},
        {{{{middle, gib, memory_read_only}}}, {{20 * mib, page_size, writable}}},
        {{{{0, gib, memory_read_only}}, 1}, {}, "WARNING: Ignoring DXE services table: invalid signature\n"},
    };
    for (const auto& [services, changes, message] : cases) {
        restart(true);
        add(*fw, services);
        ASSERT_EQ(boot(u"nokaslr"), success);
        EXPECT_EQ(fw->arguments_of("SetMemorySpaceAttributes"), changes);
        EXPECT_EQ(messages(), message);
    }
}

TEST_ON_BOTH_FIRMWARES(PagingDepth);

TEST_P(PagingDepth, StaysUnlessItCanAndShouldChange) {
    const struct {
        bool offered;
        u64 cr4;
        const char16_t* options;
        bool changes;
    } cases[] = {
        {false, 0, u"", false}, {true, 0, u"no5lvl", false}, {true, cr4_la57, u"", false}, {true, 0, u"", native()}};
    for (const auto& [offered, cr4, options, changes] : cases) {
        restart();
        if (offered)
            offer_five_levels();
        machine.cr4 = cr4;
        ASSERT_EQ(boot(options), success);
        EXPECT_EQ(machine.cr4 != cr4, changes);
        EXPECT_EQ(machine.descriptor_table.base != 0, changes);
        EXPECT_EQ(fw->pages.size(), offered && native() ? 3U : 2U);
    }
}

using LevelSwitch = stub_test;
INSTANTIATE_ON_FIRMWARES(LevelSwitch, 64);

TEST_P(LevelSwitch, PutsALevelOnTopThroughATrampolineBelow4GiB) {
    offer_five_levels();
    const u64 old_top = machine.cr3;
    machine.cr3 |= sev_encryption_bit | 0x18;
    offer_sev(status_sev);
    add(*fw, memory_attributes{});
    u64 trampoline = 0;
    machine.on_level_switch = [&](u64 code) {
        EXPECT_TRUE(fw->boot_services_ended);
        EXPECT_EQ(bytes_at(machine.descriptor_table.base, machine.descriptor_table.limit + 1),
                  packed(u64{0}, u64{0x00cf9b000000ffff}, u64{0x00af9b000000ffff}));
        trampoline = code;
    };
    ASSERT_EQ(boot(), success);

    ASSERT_EQ(trampoline, low_ram_end - 2 * page_size);
    bytes expected = packed(level_switch_trampoline.code);
    expected.resize(page_size, 0x90);
    u8* operand = &expected[level_switch_trampoline.jump_operand_offset];
    store_unaligned(operand, load_unaligned<u32>(operand) + low_half(trampoline));
    EXPECT_EQ(bytes_at(trampoline, page_size), expected);
    EXPECT_EQ(fw->arguments_of("ClearMemoryAttributes")[0],
              (call_arguments{trampoline, page_size, memory_not_executable}));
    ASSERT_EQ(machine.cr3, trampoline + page_size);
    EXPECT_EQ(bytes_at(machine.cr3, page_size), packed(old_top | 0x67, bytes(page_size - 8)));
}

TEST_P(LevelSwitch, TakesALevelOffAndCopiesATableAbove4GiB) {
    for (const u64 table : {gib, high_ram_end}) {
        restart();
        offer_five_levels();
        machine.cr4 = cr4_la57;
        const bytes entries = sample_bytes(page_size);
        std::ranges::copy(entries, add_ram(table, page_size));
        *pointer_at<u64>(machine.cr3) = table | sev_encryption_bit | 0x23;
        machine.cr3 |= sev_encryption_bit;
        offer_sev(status_sev);
        ASSERT_EQ(boot(u"no5lvl"), success);
        EXPECT_EQ(machine.cr4, 0U);
        ASSERT_EQ(machine.cr3, table == gib ? table : low_ram_end - page_size);
        EXPECT_EQ(bytes_at(machine.cr3, page_size), entries);
    }
}

TEST_ON_BOTH_FIRMWARES(MemoryMap);

TEST_P(MemoryMap, IsConvertedByTypeAndMergedWhereRangesTouch) {
    constexpr u32 specific = 0xefffffff;
    const struct {
        std::vector<memory_type> types;
        u32 becomes;
        u64 attributes = 0;
        u64 gap_before = 0;
    } runs[] = {
        {{reserved_memory, runtime_services_code, runtime_services_data, memory_mapped_io, memory_mapped_io_port_space,
          pal_code},
         2},
        {{loader_code, loader_data, boot_services_code, boot_services_data, conventional_memory}, 1},
        {{conventional_memory}, 1, 0, page_size},
        {{conventional_memory, loader_data}, specific, memory_specific_purpose},
        {{unusable_memory}, 5},
        {{acpi_reclaim_memory}, 3, memory_specific_purpose},
        {{acpi_nvs_memory}, 4},
        {{memory_type{16}, first_vendor_type}, 0},
        {{acpi_nvs_memory}, 4},
        {{persistent_memory}, 7},
    };
    loader_record("nokaslr");
    fw->memory.pop_back();
    bytes expected = packed(low_ram_start, low_ram_end - low_ram_start, u32{1});
    u64 next = far_away;
    for (const auto& [types, becomes, attributes, gap_before] : runs) {
        next += gap_before;
        if (becomes != 0)
            append(expected, next, types.size() * 5 * gib, becomes);
        for (const memory_type type : types)
            fw->memory.push_back(
                {type, std::exchange(next, next + 5 * gib), 5 * gib, attributes | memory_hot_pluggable});
    }
    ASSERT_EQ(boot(), success);
    EXPECT_EQ(bytes_at(address_of(record().memory_map), record().memory_map_count * 20), expected);

    restart();
    fw->memory = {fw->memory[0], {loader_data, low_ram_end, mib, memory_specific_purpose}};
    ASSERT_EQ(boot(u"efi=nosoftreserve"), success);
    EXPECT_EQ(record().memory_map_count, 1);
    EXPECT_EQ(packed(record().memory_map[0]), packed(low_ram_start, low_ram_end + mib - low_ram_start, u32{1}));
}

TEST_P(MemoryMap, OverflowsIntoANodeAfter128Entries) {
    for (const usize count : {128, 129, 300}) {
        restart();
        boot_parameters& given = loader_record();
        add_node(given, 0x99, u8{1});
        add_separate_ranges(*fw, count - fw->memory.size());
        bytes expected;
        for (const memory_range& range : fw->memory)
            append(expected, range.start, range.length, range.type == conventional_memory ? 1 : 4);
        // The last entry goes on growing, wherever it lies.
        fw->memory.push_back({acpi_nvs_memory, fw->memory.back().end(), page_size});
        store_unaligned(&expected[expected.size() - 12], 2 * page_size);

        ASSERT_EQ(boot(), success);
        const std::vector<bytes> overflow = nodes(node_type_map_overflow);
        ASSERT_EQ(overflow.size(), count > 128);
        EXPECT_EQ(given.memory_map_count, 128);
        EXPECT_EQ(packed(given.memory_map, count > 128 ? overflow[0] : bytes{}), expected);
        EXPECT_EQ(first_node(given)->node_type, 0x99U);
    }
}

TEST_P(MemoryMap, MayGrowBy32EntriesAfterItWasSizedAndOtherwiseHaltsInSilence) {
    for (const usize sized : {96, 140})
        for (const usize growth : {32, 33}) {
            restart();
            // Nothing that merges: the kernel takes all of its range.
            fw->memory = {{conventional_memory, 16 * mib, area_size}};
            add_separate_ranges(*fw, sized - 1);
            loader_record();
            fw->before("GetMemoryMap", [this, growth] {
                if (fw->count_of("GetMemoryMap") == 5)
                    add_separate_ranges(*fw, growth);
                return std::nullopt;
            });
            EXPECT_EQ(boot(), growth == 32 ? std::optional(success) : std::nullopt) << sized;
            EXPECT_TRUE(fw->boot_services_ended);
        }
}

TEST_P(MemoryMap, IsReadAgainOnceWhenItsKeyIsStale) {
    change_the_map_at_exit(*fw, 1, 32);
    ASSERT_EQ(boot(), success);
    EXPECT_EQ(record().memory_map_count, 2 + 32);
    EXPECT_EQ(fw->calls.end()[-3].name, "ExitBootServices");
    EXPECT_EQ(fw->calls.end()[-2].name, "GetMemoryMap");

    restart();
    change_the_map_at_exit(*fw, 1, 33);
    EXPECT_EQ(boot(), buffer_too_small);

    restart();
    change_the_map_at_exit(*fw, 2, 0);
    EXPECT_EQ(boot(), invalid_parameter);
    EXPECT_EQ(messages(), exit_failed);
}

// What came of failing calls: `result` is that of `boot`.
struct aftermath {
    std::string services;
    status result;
    std::string messages;
    bool native_only = false;

    bool operator==(const aftermath& other) const {
        return services == other.services && result == other.result && messages == other.messages;
    }

    friend std::ostream& operator<<(std::ostream& out, const aftermath& shown) {
        return out << '\n' << shown.services << " -> " << std::hex << shown.result << '\n' << shown.messages;
    }
};

class FailingCall : public stub_test {
protected:
    // Boots once for each call that a boot of the machine makes, with that call failing. `expected` lists all that may
    // then be seen, apart from a silent hand-over, in the order of its first appearance.
    void fail_each_call(const std::function<void()>& build_machine, std::vector<aftermath> expected) {
        build_machine();
        ASSERT_EQ(boot(), success);
        const std::string usual_messages = messages();
        const std::vector<uefi::call> calls = fw->calls;
        const bytes usual_initrd = initrd();
        const usize pages_without_initrd = fw->pages.size() - 1;

        std::vector<aftermath> seen;
        for (usize i = 0; i < calls.size(); ++i) {
            const std::string name(calls[i].name);
            SCOPED_TRACE(std::to_string(i) + " " + name);
            restart();
            build_machine();
            fw->failing_call = i;
            const std::optional<status> result = boot();
            ASSERT_TRUE(result);
            std::string text = messages();
            if (const usize usual = text.find(usual_messages); usual != text.npos)
                text.erase(usual, usual_messages.size());

            if (result == success) {
                EXPECT_EQ(initrd(), usual_initrd);
            } else if (text.find("Failed to load initrd") != text.npos) {
                EXPECT_EQ(fw->pages.size(), pages_without_initrd);
            }
            if (result != success || !text.empty())
                note(seen, {name, *result, text});
        }
        std::erase_if(expected, [](const aftermath& one) { return one.native_only && !native(); });
        EXPECT_EQ(seen, expected);
    }

private:
    static void note(std::vector<aftermath>& seen, const aftermath& latest) {
        for (aftermath& earlier : seen)
            if (earlier.result == latest.result && earlier.messages == latest.messages) {
                if (earlier.services.find(latest.services) == std::string::npos)
                    earlier.services += " " + latest.services;
                return;
            }
        seen.push_back(latest);
    }
};
INSTANTIATE_ON_FIRMWARES(FailingCall, 64, 32);

constexpr bool native_only = true;

std::string not_measured(int event) {
    return "WARNING: Failed to measure data for event " + std::to_string(event) + ": 0x8000000000000007\n";
}

TEST_P(FailingCall, OfThePeEntryEndsInAHandOverOrAnExit) {
    const auto build_machine = [this] {
        offer_five_levels();
        fw->vendor = u"Apple";
        fw->load_options =
            packed(std::u16string_view(u"initrd=a initrd=Ctrl(1)/b efi=disable_early_pci_dma video=efifb:mode=1"));
        add_separate_ranges(*fw, 130);
        fw->memory.push_back({unaccepted_memory, 8 * gib, gib});
        fw->variables[{u"SecureBoot", global_variable_guid}] = {{1}};
        fw->install_table(random_seed_guid, fw->allocate_pool(acpi_reclaim_memory, packed(u32{4}, u32{1})));
        add(*fw, memory_attributes{});
        add(*fw, volume{0, {{u"a", sample_bytes(5000)}}});
        add(*fw, volume{1, {{u"b", sample_bytes(5000, 1)}}});
        add(*fw, text_path_converter{});
        add(*fw, random_source{});
        add(*fw, measurement_device{.logs = {{1, {bytes(32), 0}}}});
        add(*fw, display{.modes = {{640, 480}, {800, 600}}, .active_edid = bytes(128)});
        add(*fw, pci_function{.location = {0, 1, 0, 0}, .class_word = 0x0604, .rom = bytes(512)});
        add(*fw, apple_properties{bytes(10)});
        add(*fw, apple_set_os{});
        add(*fw, smbios{{"Maker", "MacBookPro11,3"}});
        add_memory_acceptance(*fw);
    };
    const std::string not_read_only = "WARNING: Failed to set EFI_MEMORY_RO attribute\n";
    const std::string not_executable = "WARNING: Failed to clear EFI_MEMORY_XP attribute\n";
    const std::string no_trampoline = "ERROR: efi_setup_5level_paging() failed!\n" + stub_failed;
    const std::string no_initrd = initrd_failed(device_error);
    const std::string retained = "WARNING: Retaining bootloader-supplied seed only";
    fail_each_call(
        build_machine,
        {
            {"HandleProtocol", device_error, "ERROR: Failed to get handle for LOADED_IMAGE_PROTOCOL\n"},
            {"AllocatePages", device_error, ""},
            {"AllocatePool HashLogExtendEvent", success, not_measured(1)},
            {"AllocatePool", out_of_resources, ""},
            {"AllocatePages", device_error, no_trampoline, native_only},
            {"SetMemoryAttributes", device_error, not_read_only + no_trampoline, native_only},
            {"ClearMemoryAttributes", device_error, not_executable + no_trampoline, native_only},
            {"AllocatePool", device_error, "ERROR: Failed to parse options\n" + stub_failed},
            {"GetMemoryMap", load_error, unpacking_failed},
            {"AllocatePool GetMemoryMap AllocatePages", device_error, unpacking_failed},
            {"SetMemoryAttributes", device_error, not_read_only + unpacking_failed},
            {"ClearMemoryAttributes", device_error, not_executable + unpacking_failed},
            {"LocateDevicePath AllocatePool InstallConfigurationTable", device_error, no_initrd},
            {"HandleProtocol", device_error, "ERROR: Failed to handle fs_proto\n" + no_initrd},
            {"OpenVolume", device_error, "ERROR: Failed to open volume\n" + no_initrd},
            {"Open", device_error, "ERROR: Failed to open file: a\n" + no_initrd},
            {"GetInfo", device_error, "ERROR: Failed to get file info\n" + no_initrd},
            {"AllocatePages", device_error, "ERROR: Failed to allocate memory for files\n" + no_initrd},
            {"Read", device_error, "ERROR: Failed to read file\n" + no_initrd},
            {"ConvertTextToDevicePath LocateDevicePath HandleProtocol", not_found,
             "ERROR: Failed to open file: Ctrl(1)\\b\n" + initrd_failed(not_found)},
            {"Open", device_error, "ERROR: Failed to open file: b\n" + no_initrd},
            {"AllocatePool HashLogExtendEvent", success, not_measured(0)},
            {"GetVariable", success, "ERROR: Could not determine UEFI Secure Boot status.\n"},
            {"AllocatePool", success, "WARNING: Failed to allocate memory for RNG seed.\n" + retained},
            {"GetRNG InstallConfigurationTable", success,
             "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n" + retained},
            {"AllocatePool", success, "ERROR: Unable to allocate memory for event log\n"},
            {"QueryMode", success, "ERROR: Couldn't get mode information\n"},
            {"SetMode", success, "ERROR: Failed to set requested mode\n"},
            {"AllocatePool", success, "ERROR: Failed to allocate memory for 'rom'\n"},
            {"Pci.Read", success, "ERROR: Failed to read rom->vendor\n"},
            {"Pci.Read", success, "ERROR: Failed to read rom->devid\n"},
            {"AllocatePool", success, "ERROR: Failed to allocate memory for 'properties'\n"},
            {"SetOsVendor", success, "ERROR: Failed to set OS vendor via apple_set_os\n", native_only},
            {"SetOsVersion", success, "ERROR: Failed to set OS version via apple_set_os\n", native_only},
            {"AllowUnacceptedMemory", success, "ERROR: Memory acceptance protocol failed\n"},
            {"GetMemoryMap", load_error, exit_failed},
            {"AllocatePool GetMemoryMap InstallConfigurationTable ExitBootServices", device_error, exit_failed},
            {"AllocatePool", device_error, "ERROR: Failed to allocate unaccepted memory config table\n" + exit_failed},
            {"InstallConfigurationTable", device_error,
             "ERROR: Failed to install unaccepted memory config table!\n" + exit_failed},
            {"LocateHandleBuffer", success, "ERROR: Failed to locate PCI I/O handles\n"},
            {"Pci.Write", success, "ERROR: Failed to disable PCI busmastering\n"},
        });
}

TEST_P(FailingCall, OfAHandoverEntryEndsInAHandOverOrAnExit) {
    const auto build_machine = [this] {
        loader_record("nokaslr video=efifb:list");
        fw->variables[{u"RandomSeed", random_seed_guid}] = {bytes(16, 1)};
        fw->key_pressed = true;
        change_the_map_at_exit(*fw, 1, 1);
        add(*fw, dxe_services{{{0, gib, memory_not_executable}}});
        add(*fw, initrd_provider{sample_bytes(5000)});
        add(*fw, random_source{.has_raw_algorithm = false});
        add(*fw, measurement_device{true, {{2, {bytes(32), {}}}}});
        add(*fw, display{{{640, 480}}});
    };
    const std::string list_header = "Available graphics modes are 0-0\n  * = current mode\n  - = unusable mode\n";
    fail_each_call(
        build_machine,
        {
            {"AllocatePool", device_error, "ERROR: Failed to parse options\n" + stub_failed},
            {"GetMemoryMap", load_error, unpacking_failed},
            {"AllocatePool GetMemoryMap AllocatePages", device_error, unpacking_failed},
            {"SetMemorySpaceAttributes", success,
             "WARNING: Unable to unprotect memory range [01000000,01002000]: 8000000000000007\n"},
            {"LocateDevicePath HandleProtocol AllocatePages AllocatePool InstallConfigurationTable", device_error,
             initrd_failed(device_error)},
            {"LoadFile", load_error, initrd_failed(load_error)},
            {"MapPcrToMrIndex AllocatePool HashLogExtendEvent", success, not_measured(0)},
            {"GetVariable", success, "ERROR: Could not determine UEFI Secure Boot status.\n"},
            {"AllocatePool", success, "WARNING: Failed to allocate memory for RNG seed.\n"},
            {"InstallConfigurationTable", success,
             "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n"},
            {"AllocatePool", success, "ERROR: Unable to allocate memory for event log\n"},
            {"QueryMode", success, list_header + "\nPress any key to continue (or wait 10 seconds)\n"},
            {"CreateEvent SetTimer WaitForEvent ReadKeyStroke", success,
             "ERROR: Unable to read key, continuing in 10 seconds\n"},
            {"GetMemoryMap", load_error, exit_failed},
            {"AllocatePool GetMemoryMap InstallConfigurationTable ExitBootServices", device_error, exit_failed},
        });
}

} // namespace
} // namespace korva::test
