// What the handover loaders do before they call the image: lay out its protected-mode part and fill a record, as the
// boot loaders do that have no use for the PE entry.
#pragma once

#include "runtime/boot_parameters.hpp"
#include "tests/support/efi_loaders/loader.hpp"

namespace test_loader {

// In a working area of its own, of which the part behind the file holds rubbish.
u8* load_protected_mode_image(const u8* file);

// Copies the image's whole first sector, not only its header, as some loaders do, so that the PE header lies in the
// record and its fill bytes set the stale marker. Names the disk's options.txt and initrd.img.
boot_parameters& make_record(const u8* file);

} // namespace test_loader
