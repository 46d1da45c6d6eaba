// For 32-bit firmware: fills a boot record itself and calls the 32-bit handover entry.
#include "tests/support/efi_loaders/entry_32.hpp"
#include "tests/support/efi_loaders/handover_image.hpp"

namespace test_loader {

status loader_main() {
    const u8* file = read_image().data;
    const u8* image = load_protected_mode_image(file);
    const boot_parameters& record = make_record(file);
    return call_entry_32(image + record.header_copy.handover_entry_offset, &record);
}

} // namespace test_loader
