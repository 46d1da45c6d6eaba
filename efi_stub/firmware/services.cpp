#include "efi_stub/firmware/services.hpp"

#include "runtime/efi_tables.hpp"

namespace korva::efi {

u64 stub_system_table;

namespace {

struct any_system_table : structure {
    template <class Word>
    using layout = system_table<Word>;

    u64 firmware_vendor() const { return word(EFI_MEMBER(firmware_vendor)); }
    u64 con_in() const { return word(EFI_MEMBER(con_in)); }
    u64 con_out() const { return word(EFI_MEMBER(con_out)); }
    u64 runtime_services() const { return word(EFI_MEMBER(runtime_services)); }
    u64 boot_services() const { return word(EFI_MEMBER(boot_services)); }
    u64 number_of_table_entries() const { return word(EFI_MEMBER(number_of_table_entries)); }
    u64 configuration_table() const { return word(EFI_MEMBER(configuration_table)); }
};

const any_system_table& the_system_table() {
    return *pointer_at<any_system_table>(stub_system_table);
}

} // namespace

status boot_services_table::handle_protocol(handle device, const guid& protocol, const void** interface) const {
    return call<EFI_MEMBER(handle_protocol)>(device, &protocol, interface);
}

status boot_services_table::locate_protocol(const guid& protocol, const void** interface) const {
    return call<EFI_MEMBER(locate_protocol)>(&protocol, nullptr, interface);
}

const boot_services_table& boot_services() {
    return *pointer_at<boot_services_table>(the_system_table().boot_services());
}

const runtime_services_table& runtime_services() {
    return *pointer_at<runtime_services_table>(the_system_table().runtime_services());
}

const simple_text_input_protocol* console_input() {
    return pointer_at<simple_text_input_protocol>(the_system_table().con_in());
}

const simple_text_output_protocol& console_output() {
    return *pointer_at<simple_text_output_protocol>(the_system_table().con_out());
}

bool firmware_vendor_is(const char16_t* name) {
    for (const auto* vendor = pointer_at<const char16_t>(the_system_table().firmware_vendor()); *vendor == *name;
         ++vendor, ++name)
        if (*name == 0)
            return true;
    return false;
}

u64 find_config_table(const guid& name) {
    const u64 array = the_system_table().configuration_table();
    const u32 count = low_half(the_system_table().number_of_table_entries());
    return native_firmware_flag ? search_configuration_tables<u64>(array, count, name)
                                : search_configuration_tables<u32>(array, count, name);
}

status read_firmware_variable(const char16_t* name, const guid* vendor, u32* attributes, u64* size, void* data) {
    return runtime_services().get_variable(name, vendor, attributes, size, data);
}

const void* find_protocol(const guid& protocol) {
    const void* interface = nullptr;
    return failed(boot_services().locate_protocol(protocol, &interface)) ? nullptr : interface;
}

const void* find_protocol(const guid& protocol, handle device) {
    const void* interface = nullptr;
    return failed(boot_services().handle_protocol(device, protocol, &interface)) ? nullptr : interface;
}

} // namespace korva::efi
