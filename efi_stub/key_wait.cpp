#include "efi_stub/key_wait.hpp"

#include "efi_stub/firmware/guards.hpp"

namespace korva::efi {

status wait_key_or_timeout(u64 microseconds, input_key* key) {
    constexpr u64 timer_units_per_microsecond = 10;
    const simple_text_input_protocol* input = console_input();
    if (!input)
        return EFI_UNSUPPORTED;

    event timer = nullptr;
    if (const status result = boot_services().create_event(EVT_TIMER, &timer); failed(result))
        return result;
    const event_guard timer_guard(timer);

    const u64 delay = microseconds * timer_units_per_microsecond;
    if (const status result = boot_services().set_timer(timer, timer_delay::relative, delay); failed(result))
        return result;
    u64 index = 0;
    if (const status result = boot_services().wait_for_either_event(input->wait_for_key(), timer, &index);
        failed(result))
        return result;
    return index == 0 ? input->read_key_stroke(key) : EFI_TIMEOUT;
}

} // namespace korva::efi
