#include "efi_stub/firmware/guards.hpp"

namespace korva::efi {

void give_back_pool(const void* buffer) {
    boot_services().free_pool(buffer);
}

void give_back_event(event closed) {
    boot_services().close_event(closed);
}

status replace_pool(void** buffer, u64 size, memory_type type) {
    if (*buffer)
        give_back_pool(*buffer);
    const status result = boot_services().allocate_pool(type, size, buffer);
    if (failed(result))
        *buffer = nullptr;
    return result;
}

status install_or_free(const guid& name, const void* buffer) {
    const status result = boot_services().install_configuration_table(name, buffer);
    if (failed(result))
        give_back_pool(buffer);
    return result;
}

status handle_list::locate(const guid& protocol) {
    void* handles = nullptr;
    const status result = boot_services().locate_handle_buffer(protocol, &count, &handles);
    array.reset(handles);
    return result;
}

} // namespace korva::efi
