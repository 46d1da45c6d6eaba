// The system table and the service tables (UEFI 2.10, chapters 4, 7 and 8; PI 1.8, volume 2). Usable once
// `stub_system_table` is set, and until boot services end.
#pragma once

#include "efi_stub/firmware/call.hpp"

namespace korva::efi {

constexpr u64 EFI_SYSTEM_TABLE_SIGNATURE = join_halves(signature32("SYST"), signature32("IBI "));
constexpr u64 DXE_SERVICES_SIGNATURE = join_halves(signature32("SERV"), signature32("DXE_"));
constexpr u32 EFI_2_00_SYSTEM_TABLE_REVISION = 0x20000;

enum class allocate_type : u32 { max_address = 1, address = 2 };
enum class locate_search_type : u32 { by_protocol = 2 };
enum class timer_delay : u32 { relative = 2 };

constexpr u32 EVT_TIMER = 0x80000000;
constexpr u32 EFI_VARIABLE_NON_VOLATILE = bit(0);

struct device_path;

// A protocol is a `structure` with its GUID as `id`.
struct boot_services_table : structure {
    template <class Word>
    struct layout {
        table_header header;
        Word raise_tpl, restore_tpl;
        Word allocate_pages, free_pages, get_memory_map, allocate_pool, free_pool;
        Word create_event, set_timer, wait_for_event, signal_event, close_event, check_event;
        Word install_protocol_interface, reinstall_protocol_interface, uninstall_protocol_interface;
        Word handle_protocol, reserved, register_protocol_notify, locate_handle, locate_device_path;
        Word install_configuration_table;
        Word load_image, start_image, exit, unload_image, exit_boot_services;
        Word get_next_monotonic_count, stall, set_watchdog_timer;
        Word connect_controller, disconnect_controller;
        Word open_protocol, close_protocol, open_protocol_information;
        Word protocols_per_handle, locate_handle_buffer, locate_protocol;
    };
    static_assert(EFI_MEMBER(allocate_pages) == member{0x28, 0x20});
    static_assert(EFI_MEMBER(handle_protocol) == member{0x98, 0x58});
    static_assert(EFI_MEMBER(exit_boot_services) == member{0xe8, 0x80});
    static_assert(EFI_MEMBER(locate_protocol) == member{0x140, 0xac});

    status allocate_pages(allocate_type how, memory_type type, u64 pages, u64* address) const {
        return call<EFI_MEMBER(allocate_pages)>(how, type, uintn{pages}, address);
    }

    void free_pages(u64 address, u64 pages) const { call<EFI_MEMBER(free_pages)>(address, uintn{pages}); }

    status get_memory_map(u64* size, void* map, u64* key, u64* descriptor_size, u32* descriptor_version) const {
        return call<EFI_MEMBER(get_memory_map)>(uintn_at{size}, map, uintn_at{key}, uintn_at{descriptor_size},
                                                descriptor_version);
    }

    status allocate_pool(memory_type type, u64 size, void** buffer) const {
        return call<EFI_MEMBER(allocate_pool)>(type, uintn{size}, buffer);
    }

    void free_pool(const void* buffer) const { call<EFI_MEMBER(free_pool)>(buffer); }

    // An event without a notification function.
    status create_event(u32 type, event* created) const {
        return call<EFI_MEMBER(create_event)>(type, uintn{0}, nullptr, nullptr, created);
    }

    status set_timer(event timer, timer_delay type, u64 units_of_100_ns) const {
        return call<EFI_MEMBER(set_timer)>(timer, type, units_of_100_ns);
    }

    status wait_for_either_event(event first, event second, u64* index) const {
        u64 events[2];
        store_firmware_word(events, 0, address_of(first));
        store_firmware_word(events, 1, address_of(second));
        return call<EFI_MEMBER(wait_for_event)>(uintn{2}, events, uintn_at{index});
    }

    void close_event(event closed) const { call<EFI_MEMBER(close_event)>(closed); }

    status handle_protocol(handle device, const guid& protocol, const void** interface) const;

    template <class Protocol>
    status handle_protocol(handle device, const Protocol** interface) const {
        return handle_protocol(device, Protocol::id, reinterpret_cast<const void**>(interface));
    }

    // Moves `*path` past the part that leads to the device.
    status locate_device_path(const guid& protocol, const device_path** path, handle* device) const {
        return call<EFI_MEMBER(locate_device_path)>(&protocol, path, device);
    }

    // A null table removes the entry.
    status install_configuration_table(const guid& name, const void* table) const {
        return call<EFI_MEMBER(install_configuration_table)>(&name, table);
    }

    void exit(handle image, status result) const { call<EFI_MEMBER(exit)>(image, result, uintn{0}, nullptr); }

    status exit_boot_services(handle image, u64 map_key) const {
        return call<EFI_MEMBER(exit_boot_services)>(image, uintn{map_key});
    }

    void stall(u64 microseconds) const { call<EFI_MEMBER(stall)>(uintn{microseconds}); }

    // Every driver, and every child.
    void disconnect_controller(handle device) const {
        call<EFI_MEMBER(disconnect_controller)>(device, nullptr, nullptr);
    }

    status locate_handle_buffer(const guid& protocol, u64* count, void** handles) const {
        return call<EFI_MEMBER(locate_handle_buffer)>(locate_search_type::by_protocol, &protocol, nullptr,
                                                      uintn_at{count}, handles);
    }

    status locate_protocol(const guid& protocol, const void** interface) const;

    template <class Protocol>
    status locate_protocol(const Protocol** interface) const {
        return locate_protocol(Protocol::id, reinterpret_cast<const void**>(interface));
    }
};

struct runtime_services_table : structure {
    template <class Word>
    struct layout {
        table_header header;
        Word get_time, set_time, get_wakeup_time, set_wakeup_time;
        Word set_virtual_address_map, convert_pointer;
        Word get_variable, get_next_variable_name, set_variable;
    };
    static_assert(EFI_MEMBER(get_variable) == member{0x48, 0x30});

    status get_variable(const char16_t* name, const guid* vendor, u32* attributes, u64* size, void* data) const {
        return call<EFI_MEMBER(get_variable)>(name, vendor, attributes, uintn_at{size}, data);
    }

    status set_variable(const char16_t* name, const guid* vendor, u32 attributes, u64 size, const void* data) const {
        return call<EFI_MEMBER(set_variable)>(name, vendor, attributes, uintn{size}, data);
    }
};

enum class gcd_memory_type : u32 { system_memory = 2, more_reliable = 5 };

struct gcd_memory_space_descriptor {
    u64 base_address;
    u64 length;
    u64 capabilities;
    u64 attributes;
    gcd_memory_type type;
    u64 room_for_handles[2];
};
static_assert(offsetof(gcd_memory_space_descriptor, type) == 32 && sizeof(gcd_memory_space_descriptor) == 56);

struct dxe_services : structure {
    static constexpr guid id = make_guid("05ad34ba-6f02-4214-952e-4da0398e2bb9");

    template <class Word>
    struct layout {
        table_header header;
        Word add_memory_space, allocate_memory_space, free_memory_space, remove_memory_space;
        Word get_memory_space_descriptor, set_memory_space_attributes;
    };
    static_assert(EFI_MEMBER(get_memory_space_descriptor) == member{0x38, 0x28});

    table_header header() const { return fixed<table_header>(EFI_MEMBER(header)); }

    status get_memory_space_descriptor(u64 address, gcd_memory_space_descriptor* descriptor) const {
        return call<EFI_MEMBER(get_memory_space_descriptor)>(address, descriptor);
    }

    status set_memory_space_attributes(u64 base, u64 length, u64 attributes) const {
        return call<EFI_MEMBER(set_memory_space_attributes)>(base, length, attributes);
    }
};

struct simple_text_input_protocol;
struct simple_text_output_protocol;

extern u64 stub_system_table;

inline const table_header& system_table_header() {
    return *pointer_at<table_header>(stub_system_table);
}

const boot_services_table& boot_services();
const runtime_services_table& runtime_services();
// Null on a machine without one.
const simple_text_input_protocol* console_input();
const simple_text_output_protocol& console_output();

bool firmware_vendor_is(const char16_t* name);

// The first table with that GUID, or 0.
u64 find_config_table(const guid& name);

status read_firmware_variable(const char16_t* name, const guid* vendor, u32* attributes, u64* size, void* data);

// For callers that do not ask why a protocol is missing: both give null then.
const void* find_protocol(const guid& protocol);
const void* find_protocol(const guid& protocol, handle device);

template <class Protocol>
const Protocol* find_protocol() {
    return static_cast<const Protocol*>(find_protocol(Protocol::id));
}

template <class Protocol>
const Protocol* find_protocol(handle device) {
    return static_cast<const Protocol*>(find_protocol(Protocol::id, device));
}

} // namespace korva::efi
