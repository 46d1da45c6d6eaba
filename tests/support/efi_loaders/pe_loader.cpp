// Starts the image from a disk with a command line, as a boot manager does.
#include "tests/support/efi_loaders/loader.hpp"

namespace test_loader {

status loader_main() {
    return start_through_pe_entry();
}

} // namespace test_loader
