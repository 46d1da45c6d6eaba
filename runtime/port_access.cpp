#include "runtime/port_access.hpp"

#include "runtime/hardware.hpp"

namespace korva {

INITIALISED_DATA port_operations port_access_table;

u8 default_port_read_byte(u16 port) {
    return hw::in_byte(port);
}

void default_port_write_byte(u8 value, u16 port) {
    hw::out_byte(value, port);
}

void default_port_write_word(u16 value, u16 port) {
    hw::out_word(value, port);
}

void install_default_port_access() {
    port_access_table.read_byte = default_port_read_byte;
    port_access_table.write_byte = default_port_write_byte;
    port_access_table.write_word = default_port_write_word;
}

} // namespace korva
