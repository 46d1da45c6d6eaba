#include "efi_stub/firmware/guards.hpp"

namespace korva::efi {

void give_back_pool(const void* buffer) {
    boot_services().free_pool(buffer);
}

void give_back_event(event closed) {
    boot_services().close_event(closed);
}

status handle_list::locate(const guid& protocol) {
    void* handles = nullptr;
    const status result = boot_services().locate_handle_buffer(protocol, &count, &handles);
    array.reset(handles);
    return result;
}

} // namespace korva::efi
