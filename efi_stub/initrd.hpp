// Loads the initial RAM disk: from a boot loader that offers one through LoadFile2, else from the files that the load
// options name with "initrd=". Needs boot services and the stub's options.
#pragma once

#include "efi_stub/firmware/file_protocols.hpp"

namespace korva::efi {

// Names both the device path of a boot loader's offer and the configuration table.
constexpr guid KORVA_EFI_INITRD_MEDIA_GUID = make_guid("5568e427-68fc-4f3d-ac74-ca555231cc68");

struct initrd_location {
    u64 start_address;
    u64 byte_length;
};
static_assert(sizeof(initrd_location) == 16);

// Having none to load is a success. `*table`, when asked for, is written only when one was loaded, measured and
// installed as a configuration table. `image` is null after a handover entry; only files heed the soft limit.
status load_initrd_any_source(const loaded_image_protocol* image, u64 soft_limit, u64 hard_limit,
                              const initrd_location** table);

} // namespace korva::efi
