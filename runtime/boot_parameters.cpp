#include "runtime/boot_parameters.hpp"

#include "runtime/memory.hpp"

namespace korva {
namespace {

struct preserved_range {
    u32 offset;
    u32 length;
};

#define PRESERVED(field) (preserved_range{offsetof(boot_parameters, field), sizeof(boot_parameters::field)})

constexpr preserved_range boot_parameters_preserve_table[] = {
    PRESERVED(display_info),         PRESERVED(preserved_area_040),   PRESERVED(preserved_area_058),
    PRESERVED(speed_step_info),      PRESERVED(preserved_area_080),   PRESERVED(preserved_area_090),
    PRESERVED(preserved_area_0a0),   PRESERVED(preserved_area_0b0),   PRESERVED(firmware_info),
    PRESERVED(alternate_memory_kib), PRESERVED(entry_scratch_word),   PRESERVED(memory_map_count),
    PRESERVED(disk_record_count),    PRESERVED(disk_signature_count), PRESERVED(disk_signatures),
    PRESERVED(secure_boot_state),    PRESERVED(header_copy),          PRESERVED(memory_map),
    PRESERVED(disk_records),         PRESERVED(cc_blob_pointer),
};

u8 parameters_rebuild_buffer[sizeof(boot_parameters)];

} // namespace

boot_parameters* boot_parameters_pointer;

void sanitise_boot_parameters(boot_parameters& record) {
    if (record.stale_header_marker == 0)
        return;
    const auto* bytes = reinterpret_cast<const u8*>(&record);
    memset(parameters_rebuild_buffer, 0, sizeof parameters_rebuild_buffer);
    for (const auto [offset, length] : boot_parameters_preserve_table)
        memcpy(parameters_rebuild_buffer + offset, bytes + offset, length);
    memcpy(&record, parameters_rebuild_buffer, sizeof record);
}

} // namespace korva
