// The end of boot services, which leaves the final memory map in the record.
#pragma once

#include "efi_stub/memory_map.hpp"
#include "runtime/boot_parameters.hpp"

namespace korva::efi {

// After a success nothing may call the firmware. It returns a failure only while the firmware is still there to be
// told; after that it halts.
status exit_boot(handle image, boot_parameters& record);

struct firmware_map_context {
    boot_parameters* record;
    firmware_info* info;
};

// Sees each map that may prove to be the final one. It must not call the firmware.
using final_map_callback = status (*)(const memory_map_snapshot* snapshot, firmware_map_context* context);

status leave_boot_services(handle image, firmware_map_context* context, final_map_callback callback);

status record_firmware_map_callback(const memory_map_snapshot* snapshot, firmware_map_context* context);

} // namespace korva::efi
