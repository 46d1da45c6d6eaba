// Finds records and their strings in the machine's SMBIOS tables (DMTF DSP0134). Needs boot services.
#pragma once

#include "efi_stub/firmware/platform_protocols.hpp"

namespace korva::efi {

constexpr u8 smbios_system_information = 1;

// Both give the first record of the type, or null. One asks the firmware's protocol; the other, for firmware without
// it, reads the tables of SMBIOS 2.
const smbios_header* smbios_record_by_type(u8 type);
const smbios_header* smbios_record_from_tables(u8 type);

// `number` points at a string number inside the record. Null when there is no record, or it has fewer strings.
const char* smbios_record_string(const smbios_header* record, const u8* number);

} // namespace korva::efi
