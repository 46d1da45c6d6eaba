// Snapshots of the firmware's memory map. Taking one needs boot services.
#pragma once

#include "efi_stub/firmware/guards.hpp"

namespace korva::efi {

// The kernel finds the final one as a configuration table. `buffer_bytes` bytes for the descriptors follow.
struct memory_map_snapshot {
    static constexpr guid id = make_guid("800f683f-d08b-423a-a293-965c3c6fe2b4");

    u64 map_bytes;
    u64 descriptor_bytes;
    u32 descriptor_version;
    u64 firmware_map_key;
    u64 buffer_bytes;

    memory_map_view descriptors() const {
        return {address_of(this + 1), descriptor_bytes, map_bytes / descriptor_bytes};
    }
};
static_assert(offsetof(memory_map_snapshot, firmware_map_key) == 0x18 && sizeof(memory_map_snapshot) == 0x28);

// A snapshot has room for this many more descriptors than the map had: allocating it may itself add some.
constexpr u64 spare_descriptors = 32;

// With `install`, the snapshot also becomes the configuration table, and the caller has to release it.
status fetch_memory_map(pool_buffer<memory_map_snapshot>* snapshot, bool install);

// Reads the map again. It allocates nothing, so it may follow a refused ExitBootServices.
status refresh_memory_map(memory_map_snapshot* snapshot);

} // namespace korva::efi
