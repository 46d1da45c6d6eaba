// The firmware's frame: the way in from both calling conventions, its own memory, and the system table.
#include "tests/support/scripted_firmware/firmware.hpp"

#include "tests/support/fake_machine/fake_machine.hpp"
#include "tests/support/fake_machine/invariant.hpp"

#include <algorithm>
#include <sanitizer/asan_interface.h>

// From call_on_stack.S.
extern "C" void call_on_stack(void* argument, void (*function)(void*), korva::u64 stack_top);

namespace korva::test::uefi {
namespace {

// Within the first 4 GiB, so that 32-bit firmware can hand out pointers into it. 64-bit firmware
// uses the high arena instead, where a pointer cut to 32 bits no longer leads to the object.
constexpr u64 low_arena_start = 1536 * mib;
constexpr u64 high_arena_start = high_ram_start + gib;
constexpr u64 arena_size = 128 * mib;
// The stack lies low for both word sizes, 1 MiB past the end of the low arena.
constexpr u64 stack_start = low_arena_start + arena_size + mib;
constexpr u64 stack_size = mib;
constexpr u64 dirty_stack_size = 32 * kib;
constexpr u64 red_zone_size = 64;

// One native function is instantiated per slot, and slots are not given back, so this limits the
// functions that all devices and tables of one firmware can serve.
constexpr usize slot_count = 128;
constexpr usize unserved_slot = 0;
// The address of the function in slot 0 of 32-bit firmware. Nothing is there, so a direct call crashes.
constexpr u32 first_function_32 = 0xfe000000;

// The native functions are called without any context of ours, so they find the firmware here.
firmware* current;

// No service has more than five parameters.
template <usize slot>
[[gnu::ms_abi]] u64 native_function(u64 a1, u64 a2, u64 a3, u64 a4, u64 a5) {
    // Words that the caller did not pass hold whatever was in their place. `decode_arguments`
    // reads no more of them than the service has parameters.
    const u64 words[8] = {a1, a2, a3, a4, a5};
    return current->dispatch(slot, words);
}

template <usize... slots>
u64 native_function_address(usize slot, std::index_sequence<slots...>) {
    // The slot is part of each function's type, so the address that was called tells `dispatch`
    // which service is meant.
    static const u64 addresses[] = {reinterpret_cast<u64>(&native_function<slots>)...};
    return addresses[slot];
}

// Carries the code in and the outcome out through the single pointer of `call_on_stack`. The
// reference is good because `run` waits for the call to finish.
struct application {
    const std::function<void()>& code;
    bool halted = false;
};

// The sanitiser has to know which stack a halt jumps across.
void run_application(void* argument) {
    const void* home;
    usize home_size;
    __sanitizer_finish_switch_fiber(nullptr, &home, &home_size);
    auto& started = *static_cast<application*>(argument);
    started.halted = halts(started.code);
    // The null first argument tells the sanitiser that this stack's frames are finished with and
    // need not be saved.
    __sanitizer_start_switch_fiber(nullptr, home, home_size);
}

// These take effect even when they are made to fail, since their caller can do nothing more.
bool is_release(std::string_view name) {
    return name.starts_with("Free") || name.starts_with("Close") || name == "Exit" || name == "OutputString";
}

} // namespace

std::u16string text_at(u64 address) {
    std::u16string text;
    for (; value_at<char16_t>(address) != 0; address += sizeof(char16_t))
        text += value_at<char16_t>(address);
    return text;
}

firmware::firmware(unsigned bits)
    : word_size(bits / 8), arena_start(bits == 64 ? high_arena_start : low_arena_start), arena_end(arena_start) {
    require(!current, "there is one firmware at a time");
    current = this;
    reset_machine();
    add_ram(arena_start, arena_size);
    add_ram(stack_start, stack_size);

    services.emplace_back("an unserved member", [this] {
        violate("the image has no business with it");
        return unsupported;
    });
    // Calls at the made-up addresses arrive here, and the distance from the first one is the slot:
    // 0xfe000005 is slot 5.
    if (bits == 32)
        machine.on_firmware_call_32 = [this](u32 function, const auto& arguments) {
            u64 words[8];
            std::ranges::copy(arguments, words);
            const u64 result = dispatch(function - first_function_32, words);
            // Errors have the top bit set, which is bit 63 in a `status` but bit 31 for a 32-bit
            // caller. Joining the halves turns 0x8000000000000003 into 0x80000003.
            return high_half(result) | low_half(result);
        };
}

firmware::~firmware() {
    // `free_pages` takes the entry out of the map, so the loop starts from the first one each time
    // instead of iterating.
    while (!pages.empty())
        free_pages(pages.begin()->first, pages.begin()->second.size);
    // Lifts the poison that `carve` left, so that a later firmware can use the same addresses.
    __asan_unpoison_memory_region(pointer_at(arena_start), arena_end + red_zone_size - arena_start);
    current = nullptr;
}

bool firmware::run(const std::function<void()>& code) {
    // Done at the first run only. What the tables take from fields such as `load_options` has to
    // be set before then; configuration tables may still change later.
    if (system_table == 0)
        publish_system_table();
    constexpr u64 stack_top = stack_start + stack_size;
    // The stack grows down from its top, so the code's first frames lie in this pattern, and a
    // variable it forgot to set is unlikely to read as zero.
    std::memset(pointer_at(stack_top - dirty_stack_size), 0xa5, dirty_stack_size);

    application started{code};
    void* saved_frames;
    __sanitizer_start_switch_fiber(&saved_frames, pointer_at(stack_start), stack_size);
    call_on_stack(&started, run_application, stack_top);
    __sanitizer_finish_switch_fiber(saved_frames, nullptr, nullptr);
    return started.halted;
}

void firmware::before(std::string_view name, std::function<std::optional<status>()> action) {
    scripts.emplace(name, std::move(action));
}

void firmware::refuse(std::string_view name, status answer, std::optional<usize> skipped) {
    before(name, [=, this]() -> std::optional<status> {
        // The call under way is already counted: with 2 skipped, the third call finds a count of 3
        // and is refused. Those before and after it are served, and without a number all are
        // refused. `name` is captured as a view, so its characters must outlive the script.
        if (skipped && count_of(name) != *skipped + 1)
            return {};
        return answer;
    });
}

std::vector<u64> firmware::decode_arguments(const service& called, const u64* words) {
    std::vector<u64> arguments;
    // Narrow parameters are cut to their width, as the caller need not clear the rest of the word.
    // On 32-bit firmware an 8-byte parameter takes two words, low half first: 0x1000 and 1 give
    // 0x100001000.
    for (const service::parameter kind : called.parameters) {
        u64 value = *words++;
        if (kind == service::parameter::byte)
            value = u8(value);
        else if (kind == service::parameter::four_bytes)
            value = low_half(value);
        else if (kind == service::parameter::eight_bytes && word_size == 4)
            value |= *words++ << 32;
        else if (kind == service::parameter::self && value != called.interface)
            violate("This is not the protocol");
        arguments.push_back(value);
    }
    return arguments;
}

u64 firmware::dispatch(usize slot, const u64* words) {
    const service& called = services.at(slot);
    // Recorded before anything is checked, because `violate` names the last call and `refuse`
    // counts the current one.
    calls.push_back({called.name, {}});
    const std::vector<u64> arguments = decode_arguments(called, words);
    const bool has_self = !arguments.empty() && called.parameters[0] == service::parameter::self;
    // `This` is left out of the record, so the arguments that tests compare begin with the first
    // real one.
    calls.back().arguments.assign(arguments.begin() + has_self, arguments.end());
    if (boot_services_ended || exit_status)
        violate(exit_status ? "called after Exit" : "called after boot services ended");

    std::optional<status> answer;
    // The index counts calls of every name from 0. An answer set here also keeps the scripts below
    // from running.
    if (failing_call == calls.size() - 1)
        answer = device_error;
    // Scripts for the name run in turn until one gives an answer. One that returns nothing has
    // only its side effects, and the call goes on.
    for (auto [script, end] = scripts.equal_range(called.name); script != end && !answer; ++script)
        answer = script->second();
    if (!answer)
        return called.body(arguments.data(), word_size);
    if (is_release(called.name))
        called.body(arguments.data(), word_size);
    // A function that returns a pointer has no way to report a status, so its failure is null.
    return called.returns_pointer ? 0 : *answer;
}

void firmware::violate(const std::string& rule) {
    // Needs a call to be on record, so it is meant for use from within a service. The number is an
    // index: the fifth call reads "call 4".
    violations.push_back("call " + std::to_string(calls.size() - 1) + ", " + std::string(calls.back().name) + ": " +
                         rule);
}

std::vector<std::vector<u64>> firmware::arguments_of(std::string_view name) const {
    std::vector<std::vector<u64>> found;
    for (const call& made : calls)
        if (made.name == name)
            found.push_back(made.arguments);
    return found;
}

std::string firmware::console_text() const {
    std::string text;
    // Each UTF-16 unit becomes one char, which is faithful for ASCII text only.
    for (const std::u16string& piece : printed)
        text.append(piece.begin(), piece.end());
    std::erase(text, '\r');
    return text;
}

// Never the same memory twice, and aligned no better than the standard promises.
u64 firmware::carve(u64 size) {
    // The result is 8 more than a multiple of 16, and at least 64 bytes past the last block. From
    // an empty arena, a block of 10 bytes lies at offset 72 and ends at 82; the next one starts at
    // 168.
    const u64 address = align_up(arena_end + red_zone_size, 16) + 8;
    // The size is compared on its own first, so that the sum after it cannot overflow. A full
    // arena gives 0.
    if (size > arena_size || address + size + 2 * red_zone_size > arena_start + arena_size)
        return 0;
    // Poisons the gap, the block and the zone behind it in one go, then opens just the block, so
    // an access that strays over either edge is reported.
    __asan_poison_memory_region(pointer_at(arena_end), align_down(address + size + red_zone_size, 8) - arena_end);
    __asan_unpoison_memory_region(pointer_at(address), size);
    arena_end = address + size;
    // Memory is not handed out zeroed, so a reader that expects zeros is found out.
    std::memset(pointer_at(address), 0xaf, size);
    return address;
}

u64 firmware::keep(const bytes& contents) {
    const u64 address = carve(contents.size());
    std::ranges::copy(contents, pointer_at(address));
    return address;
}

u64 firmware::add_handle(std::map<guid, u64> protocols, bytes device_path) {
    // Carving 0 bytes still gives a unique address, and it stays poisoned, so code that looks
    // behind a handle is caught.
    return handles.emplace_back(handle_entry{carve(0), std::move(device_path), std::move(protocols)}).handle;
}

void firmware::install_table(const guid& name, u64 table) {
    const auto found = std::ranges::find(configuration_tables, name, &std::pair<guid, u64>::first);
    // A name not yet listed is added; for a listed one, an address replaces the old entry and 0
    // removes it.
    if (found == configuration_tables.end())
        configuration_tables.emplace_back(name, table);
    else if (table != 0)
        found->second = table;
    else
        configuration_tables.erase(found);
    // A memory map key obtained before this change no longer matches.
    ++map_key;
    if (system_table != 0)
        publish_configuration_tables();
}

u64 firmware::table(const guid& name) const {
    const auto found = std::ranges::find(configuration_tables, name, &std::pair<guid, u64>::first);
    return found == configuration_tables.end() ? 0 : found->second;
}

void firmware::publish_configuration_tables() {
    structure entries = make();
    for (const auto& [name, address] : configuration_tables) {
        append(entries.contents, name);
        entries.natural(address);
    }
    // The count follows the header and ten words, as the 32-bit FirmwareRevision is padded to a
    // full word on 64-bit firmware. That makes offset 24 + 10 * 8 = 104 there and 24 + 10 * 4 = 64
    // on 32-bit firmware.
    constexpr u64 header_size = 24, words_before_count = 10;
    // The count and the pointer are replaced in place, since the image already holds the system
    // table's address. The previous array stays readable in the arena.
    std::ranges::copy(make().natural(configuration_tables.size()).natural(entries.keep()).contents,
                      pointer_at(system_table + header_size + words_before_count * word_size));
}

void firmware::publish_system_table() {
    system_table = make()
                       .table_header(signature, revision)
                       .natural(keep(packed(vendor, u'\0')))
                       .field(u32{1}) // FirmwareRevision
                       .natural(add_handle({}))
                       .natural(has_console_input ? make_console_input() : 0)
                       .natural(add_handle({}))
                       .natural(make_console_output())
                       .natural(0) // StandardErrorHandle
                       .natural(0) // StdErr
                       .natural(make_runtime_services())
                       .natural(make_boot_services())
                       .natural(0) // NumberOfTableEntries
                       .natural(0) // ConfigurationTable
                       .keep();
    // Fills in the last two fields, which needs `system_table` to be set already.
    publish_configuration_tables();

    loaded_image = make()
                       .field(u32{0x1000}) // Revision
                       .natural(0)         // ParentHandle
                       .natural(system_table)
                       .natural(image_device != 0 ? image_device : add_handle({}))
                       .natural(0) // FilePath
                       .natural(0) // Reserved
                       .field(u32(load_options.size()))
                       .natural(load_options.empty() ? 0 : keep(load_options))
                       .natural(0)    // ImageBase
                       .field(u64{0}) // ImageSize
                       .field(u32{loader_code})
                       .field(u32{loader_data})
                       .natural(0) // Unload
                       .keep();
    image_handle = add_handle({{loaded_image_protocol, loaded_image}});
}

firmware::structure& firmware::structure::table_header(u64 signature, u32 revision) {
    // The size and the checksum stay 0; no application looks at them.
    return field(signature).field(revision).field(u32{0}).field(u32{0}).field(u32{0});
}

firmware::structure& firmware::structure::functions(std::string_view names, const std::vector<service>& served) {
    for (usize start = 0; start < names.size();) {
        const usize end = std::min(names.find(' ', start), names.size());
        usize slot = unserved_slot;
        // A name that nobody serves still takes up its place in the structure, filled with slot 0,
        // so the members after it keep their offsets.
        if (const auto found = std::ranges::find(served, names.substr(start, end - start), &service::name);
            found != served.end()) {
            slot = owner.services.size();
            // Kept for `keep`, which sets the interface later. These pointers require that
            // `services` does not move its elements as it grows.
            members.push_back(&owner.services.emplace_back(*found));
        }
        require(slot < slot_count, "the firmware has a slot for each function");
        natural(owner.word_size == 8 ? native_function_address(slot, std::make_index_sequence<slot_count>{})
                                     : first_function_32 + slot);
        start = end + 1;
    }
    return *this;
}

u64 firmware::structure::keep() {
    // The address exists only now, and `decode_arguments` compares `This` with it. Keeping the
    // same structure twice would leave the services with the second address alone.
    const u64 address = owner.keep(contents);
    for (service* member : members)
        member->interface = address;
    return address;
}

} // namespace korva::test::uefi
