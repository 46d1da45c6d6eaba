#include "setup/console.hpp"

#include "runtime/serial_port.hpp"
#include "setup/bios.hpp"

namespace korva::setup {
namespace {

void put_byte(u8 byte) {
    call_bios(video_services, video_teletype | byte, teletype_page_and_colour, 1);
    if (serial_console_port != 0)
        early_serial_put_char(byte);
}

} // namespace

void console_put_char(int character) {
    if (character == '\n')
        put_byte('\r');
    put_byte(static_cast<u8>(character));
}

void console_put_string(const char* text) {
    for (; *text != '\0'; ++text)
        console_put_char(*text);
}

} // namespace korva::setup
