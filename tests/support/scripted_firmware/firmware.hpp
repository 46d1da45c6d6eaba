// A UEFI firmware for host tests and fuzzers, 64-bit or 32-bit. It has memory, handles, variables and a console;
// devices.hpp adds the rest. It records every call, can be made to refuse any, and notes each rule that its caller
// breaks. What it hands out is dirty, and the address sanitiser guards both ends of it.
#pragma once

#include "tests/support/scripted_firmware/service.hpp"

#include <deque>
#include <map>
#include <optional>
#include <set>

namespace korva::test::uefi {

// RAM is backed only while it is allocated.
constexpr u64 low_ram_start = 2 * mib;
constexpr u64 low_ram_end = 256 * mib;
constexpr u64 high_ram_start = 32 * 1024 * gib;
constexpr u64 high_ram_end = high_ram_start + 64 * mib;

struct memory_range {
    memory_type type;
    u64 start;
    u64 length;
    u64 attributes = memory_write_back;

    u64 end() const { return start + length; }
};

struct allocation {
    memory_type type;
    u64 size;
    // The service that made it, or nothing when a test did.
    std::string_view origin;
};

struct variable {
    bytes data;
    u32 attributes = variable_always_accessible;
};

struct call {
    std::string_view name;
    std::vector<u64> arguments;
};

struct handle_entry {
    u64 handle;
    // Without the end node.
    bytes device_path;
    std::map<guid, u64> protocols;
};

class firmware {
public:
    // Resets the fake machine. There is one firmware at a time.
    explicit firmware(unsigned bits);
    firmware(const firmware&) = delete;
    ~firmware();

    const unsigned word_size;

    // What a test may set before the first `run`.
    u64 signature = value_at<u64>(address_of("IBI SYST"));
    u32 revision = 2 << 16 | 100;
    std::u16string vendor = u"Scripted";
    bytes load_options;
    u64 image_device = 0;
    bool has_console_input = true;

    // What it may change at any time.
    std::vector<memory_range> memory{{conventional_memory, low_ram_start, low_ram_end - low_ram_start},
                                     {conventional_memory, high_ram_start, high_ram_end - high_ram_start}};
    u64 map_key = 0x1000;
    std::map<std::pair<std::u16string, guid>, variable> variables;
    bool key_pressed = false;
    // The index in `calls` of one that is answered with `device_error`.
    std::optional<usize> failing_call;

    // Runs `action` before each call of that name. A status that it gives is the answer in the service's place.
    void before(std::string_view name, std::function<std::optional<status>()> action);
    // Answers all calls of that name, or only the one after `skipped` others, with `answer`.
    void refuse(std::string_view name, status answer, std::optional<usize> skipped = {});

    // Runs `code` as an application, on a dirty stack below 4 GiB, and says whether it ended in a halt. Exit returns.
    bool run(const std::function<void()>& code);
    u64 image_handle = 0;
    u64 loaded_image = 0;
    u64 system_table = 0;

    // What happened.
    std::vector<call> calls;
    std::vector<std::string> violations;
    std::vector<std::u16string> printed;
    std::optional<status> exit_status;
    bool boot_services_ended = false;
    std::map<u64, allocation> pool, pages;
    // What each pool buffer held when it was freed.
    std::map<u64, bytes> freed_pool;
    // Files and events.
    std::set<u64> open_objects;

    std::vector<std::vector<u64>> arguments_of(std::string_view name) const;
    usize count_of(std::string_view name) const { return arguments_of(name).size(); }
    // `printed`, with the low byte of each unit and without carriage returns.
    std::string console_text() const;
    // `memory`, with the allocated pages cut out of it.
    std::vector<memory_range> memory_map() const;
    bytes encoded_memory_map() const;
    static constexpr u64 descriptor_size = 48;

    // For devices and tests. On 64-bit firmware the pool lies above 4 GiB.
    u64 allocate_pool(memory_type type, const bytes& contents);
    u64 keep(const bytes& contents);
    u64 add_handle(std::map<guid, u64> protocols, bytes device_path = {});
    void install_table(const guid& name, u64 table);
    // 0 when there is none.
    u64 table(const guid& name) const;
    const std::vector<std::pair<guid, u64>>& tables() const { return configuration_tables; }
    void violate(const std::string& rule);

    // A structure of the standard, member by member, each naturally aligned (UEFI 2.10, 2.3.1).
    class structure {
    public:
        explicit structure(firmware& owner) : owner(owner) {}

        template <class T>
        structure& field(T value) {
            static_assert(std::is_integral_v<T>);
            contents.resize(align_up(contents.size(), sizeof value));
            append(contents, value);
            return *this;
        }

        structure& natural(u64 value) { return owner.word_size == 8 ? field(value) : field(low_half(value)); }
        structure& table_header(u64 signature, u32 revision);
        // A function pointer for each of the blank-separated `names`. A call of one that is not served breaks a rule.
        structure& functions(std::string_view names, const std::vector<service>& served);
        // Puts it into the firmware's memory.
        u64 keep();

        bytes contents;

    private:
        firmware& owner;
        std::vector<service*> members;
    };

    structure make() { return structure(*this); }

    // Where both calling conventions end. Each of the 8 `words` is as wide as the firmware.
    u64 dispatch(usize slot, const u64* words);

private:
    void publish_system_table();
    void publish_configuration_tables();
    u64 make_boot_services();
    u64 make_runtime_services();
    std::vector<service> memory_services();
    std::vector<service> handle_services();
    std::vector<service> event_services();
    std::vector<service> image_services();
    u64 make_console_output();
    u64 make_console_input();

    status allocate_pages(u32 how, memory_type type, u64 size, u64& address);
    status free_pages(u64 address, u64 size);
    status free_pool(u64 address);
    u64 carve(u64 size);
    const handle_entry* find_handle(u64 handle);
    std::vector<u64> decode_arguments(const service& called, const u64* words);

    std::deque<service> services;
    std::multimap<std::string_view, std::function<std::optional<status>()>> scripts;
    std::vector<handle_entry> handles;
    std::vector<std::pair<guid, u64>> configuration_tables;
    u64 key_event = 0;
    u64 armed_timer = 0;
    u64 arena_start;
    u64 arena_end;
};

std::u16string text_at(u64 address);

} // namespace korva::test::uefi
