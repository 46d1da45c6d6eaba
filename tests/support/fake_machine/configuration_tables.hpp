// What a record shows of 64-bit UEFI firmware after boot services have ended, for host tests.
#pragma once

#include "runtime/efi_records.hpp"
#include "tests/support/fake_machine/fake_machine.hpp"

namespace korva::test {

inline void set_only_configuration_table(boot_parameters& record, const efi::guid& guid, u64 table) {
    auto& system_table = make_low<efi::system_table<u64>>();
    system_table.number_of_table_entries = 1;
    system_table.configuration_table = address_of(&make_low(efi::configuration_table<u64>{guid, table}));
    record.firmware_info.loader_signature = loader_signature_efi64;
    record.firmware_info.system_table_low = low_half(address_of(&system_table));
}

} // namespace korva::test
