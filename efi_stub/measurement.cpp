#include "efi_stub/measurement.hpp"

#include "efi_stub/firmware/guards.hpp"
#include "efi_stub/firmware/security_protocols.hpp"
#include "efi_stub/log.hpp"
#include "runtime/memory.hpp"

namespace korva::efi {
namespace {

// TCG_PCClientTaggedEvent is the last three fields, up to the text's NUL.
struct measured_event_row {
    u32 row_pcr;
    u32 tagged_event_id;
    u32 event_text_length;
    char event_text[52];
};
static_assert(sizeof(measured_event_row) == 64);

template <usize length>
consteval measured_event_row make_row(u32 tagged_event_id, const char (&text)[length]) {
    measured_event_row row{9, tagged_event_id, length, {}};
    for (usize i = 0; i < length; ++i)
        row.event_text[i] = text[i];
    return row;
}

constexpr measured_event_row measured_events[] = {
    make_row(0x8f3b22ec, "Korva initrd"),
    make_row(0x8f3b22ed, "LOADED_IMAGE::LoadOptions"),
};

status extend(const measurement_protocol& protocol, u32 register_index, u64 data, u64 length,
              const measured_event_row& row, pool_buffer<measurement_event>& logged) {
    const u32 tagged_size = sizeof row.tagged_event_id + sizeof row.event_text_length + row.event_text_length;
    const u32 size = sizeof(measurement_event) + tagged_size;
    if (const status result = logged.allocate(size); failed(result))
        return result;

    *logged.get() = {.size = size,
                     .header_size = sizeof(measurement_event) - sizeof(measurement_event::size),
                     .header_version = 1,
                     .register_index = register_index,
                     .event_type = EV_EVENT_TAG};
    memcpy(logged.get() + 1, &row.tagged_event_id, tagged_size);
    return protocol.hash_log_extend_event(0, data, length, logged.get());
}

} // namespace

status measure_into_pcr(u64 data, u64 length, u32 row) {
    const measured_event_row& description = measured_events[row];
    pool_buffer<measurement_event> logged;
    status result;
    if (const auto* tpm = find_protocol<tcg2_protocol>()) {
        result = extend(*tpm, description.row_pcr, data, length, description, logged);
    } else if (const auto* guest = find_protocol<cc_measurement_protocol>()) {
        u32 register_index = 0;
        result = guest->map_pcr_to_mr_index(description.row_pcr, &register_index);
        if (!failed(result))
            result = extend(*guest, register_index, data, length, description, logged);
    } else {
        return EFI_UNSUPPORTED;
    }

    if (failed(result))
        stub_log(AS_WARNING "WARNING: Failed to measure data for event %d: 0x%lx\n", row, result);
    return result;
}

} // namespace korva::efi
