// Measures what the firmware has not: into the TPM or, without one, into a confidential guest's measurement registers.
// Needs boot services.
#pragma once

#include "efi_stub/firmware/status.hpp"

namespace korva::efi {

constexpr u32 initrd_event_row = 0;
constexpr u32 load_options_event_row = 1;

// Extends PCR 9 and logs the row's tagged event. EFI_UNSUPPORTED, without a message, when the machine cannot measure.
status measure_into_pcr(u64 data, u64 length, u32 row);

} // namespace korva::efi
