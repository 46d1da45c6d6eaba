// What a confidential guest's firmware leaves in memory for the software that it starts.
#pragma once

#include "tests/support/confidential_host/guest.hpp"
#include "tests/support/confidential_host/platform.hpp"

namespace korva::test {

// The CC blob at `cc_blob_address`, with the secrets page, the CPUID page and the SVSM's calling area.
void write_snp_pages(guest& vm, const platform& setting);

// The table of unaccepted memory: one bit for each unit from `base` on, set while the unit is pending.
struct unaccepted_table {
    u64 base = 0;
    u32 unit = 0;
    std::vector<bool> pending;

    bool marks(u64 address) const;
};

// A 64-bit EFI system table at `address`, followed by its configuration tables.
void write_efi_tables(guest& vm, u64 address, bool with_cc_blob, const unaccepted_table& unaccepted);

// Empty when the system table lists none.
unaccepted_table read_unaccepted_table(const guest& vm, u64 system_table);

} // namespace korva::test
