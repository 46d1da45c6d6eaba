// What the probing kernel looks at beyond the demo kernel's account. It is for the UEFI road only.
#pragma once

#include "demo_kernel/kernel.hpp"

namespace demo {

// A line of the report with the bytes in hexadecimal.
void print_bytes(const char* name, u64 address, u64 length);

// devices.cpp
void print_option_roms(const boot_parameters& record);
void print_bridges();
// Makes the last pixel of the screen red.
void paint_corner(const display_info& display);

// memory.cpp
void check_converted_map(const boot_parameters& record);
// All that the map calls usable, but for the kernel. The loader's data goes with it.
void overwrite_usable_memory(const hand_over& given);

// firmware_tables.cpp
void check_initrd_table(const boot_parameters& record);
void print_event_log(const boot_parameters& record);
// What these read must outlast `overwrite_usable_memory`.
void print_seed(const boot_parameters& record);
void check_map_table(const boot_parameters& record);
void check_acpi_tables(const boot_parameters& record);
void check_runtime_services(const boot_parameters& record);

} // namespace demo
