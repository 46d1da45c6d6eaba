// The places in guest memory that the model and its EFI test loader agree on.
#pragma once

#include "runtime/types.hpp"

namespace korva::test {

// The pages of the secure processor and the SVSM. They are in the first MiB, which a 64-bit direct_loader maps: the
// image reads them before it can serve a page fault.
constexpr u64 cc_blob_address = 0x70000;
constexpr u64 secrets_address = 0x71000;
constexpr u64 cpuid_page_address = 0x72000;
constexpr u64 calling_area_address = 0x73000;

// The loader calls these two addresses so that the model can stop there. At the first, RDI is the image's address.
constexpr u64 meeting_before_start = 0x74000;
constexpr u64 meeting_after_boot_services = 0x74001;

// What the loader has the firmware's map report as unaccepted: whole 2 MiB units with ragged ends, a range too short
// for the table, and more units after a gap.
constexpr struct {
    u64 start, end;
} unaccepted_in_map[] = {
    {32 * mib - 12 * kib, 38 * mib + 20 * kib},
    {40 * mib - 16 * kib, 40 * mib + 16 * kib},
    {50 * mib, 54 * mib},
};

} // namespace korva::test
