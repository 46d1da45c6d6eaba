// The setup program's console: the BIOS's teletype output, echoed to the serial console once there is one. Usable
// once the zero-initialised data is cleared.
#pragma once

namespace korva::setup {

void console_put_char(int character);
void console_put_string(const char* text);

} // namespace korva::setup
