// Starts the image from a disk with a command line, as a boot manager does.
#include "tests/support/efi_loaders/loader.hpp"

namespace test_loader {

status loader_main() {
    return boot().start_image(load_with_command_line(), nullptr, nullptr);
}

} // namespace test_loader
