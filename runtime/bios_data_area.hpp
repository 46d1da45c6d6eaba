// The two words of the PC BIOS data area that the 64-bit code reads. They mean nothing on UEFI firmware.
#pragma once

#include "runtime/hardware.hpp"

namespace korva {

inline u32 extended_bios_data_address() {
    return load_unaligned<u16>(hw::low_memory(0x40e)) * 16;
}

inline u32 base_memory_bytes() {
    return load_unaligned<u16>(hw::low_memory(0x413)) * 1024;
}

} // namespace korva
