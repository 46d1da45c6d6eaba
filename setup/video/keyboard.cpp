/*
 * Reads keys and the time through BIOS calls, and combines them into a wait with a limit.
 */
#include "setup/video/keyboard.hpp"

#include "setup/bios.hpp"

namespace korva::setup {
namespace {

constexpr u16 keyboard_read = 0x0000;
constexpr u16 keyboard_peek = 0x0100;
constexpr u16 clock_read_time = 0x0200;

} // namespace

bool key_pending() {
    // Peeking leaves the key for `read_key`.
    return !call_bios(keyboard_services, keyboard_peek).zero();
}

u8 read_key() {
    return call_bios(keyboard_services, keyboard_read).al;
}

void flush_keys() {
    while (key_pending())
        read_key();
}

u8 rtc_seconds() {
    return call_bios(clock_services, clock_read_time).dh;
}

u8 keyboard_wait() {
    u8 last_seen = rtc_seconds();
    // Counts changes of the second, not their values. The first may come at once, so the wait can
    // be almost a second short.
    for (int seconds_left = 30; seconds_left > 0;) {
        if (key_pending())
            return read_key();
        if (const u8 now = rtc_seconds(); now != last_seen) {
            last_seen = now;
            --seconds_left;
        }
    }
    return 0;
}

} // namespace korva::setup
