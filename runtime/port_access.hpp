// The table through which all port I/O goes, so that a TDX guest can send it to the hypervisor instead. It is empty
// until the extract routine fills it, and stays empty on the UEFI road. The setup program has its own instance.
#pragma once

#include "runtime/types.hpp"

namespace korva {

struct port_operations {
    u8 (*read_byte)(u16 port);
    void (*write_byte)(u8 value, u16 port);
    void (*write_word)(u16 value, u16 port);
};

extern port_operations port_access_table;

u8 default_port_read_byte(u16 port);
void default_port_write_byte(u8 value, u16 port);
void default_port_write_word(u16 value, u16 port);

void install_default_port_access();

} // namespace korva
