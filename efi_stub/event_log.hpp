// Copies the firmware's log of measurements, which goes with boot services, into a table for the kernel. The formats
// are those of the TCG PC Client Platform Firmware Profile.
#pragma once

#include "runtime/efi_records.hpp"

namespace korva::efi {

// The `log_length` bytes of `log_bytes` follow.
struct [[gnu::packed]] tpm_event_log_table {
    static constexpr guid id = make_guid("b7799cb0-eca2-4943-9667-1fae07b747fa");

    u32 log_length;
    // The firmware logs later events in its final-events table; this many bytes of that table are in the copy too.
    u32 final_events_length;
    u8 log_format;

    u8* log_bytes() { return reinterpret_cast<u8*>(this + 1); }
};
static_assert(sizeof(tpm_event_log_table) == 9);

// Without a log there is no table; nothing here stops the boot.
void publish_tpm_event_log();

// The size of a TCG_PCR_EVENT2, by the digest sizes that the first entry of `log` lists. 0 when they do not tell.
u32 agile_event_size(u64 entry, u64 log);

} // namespace korva::efi
