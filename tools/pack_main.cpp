// pack_payload KERNEL.elf FOLDER: writes the two files that loader/payload.S includes.
#include "tools/packer.hpp"

#include <iostream>
#include <unistd.h>

namespace korva::tools {
namespace {

void show_progress(u64 bytes_done, u64 bytes_in_all) {
    constexpr u64 worth_showing = 8 * mib;
    if (bytes_in_all < worth_showing || !isatty(STDERR_FILENO))
        return;
    std::cerr << "\rCompressing " << bytes_in_all / mib << " MiB: " << bytes_done * 100 / bytes_in_all << '%'
              << (bytes_done == bytes_in_all ? "\n" : "");
}

void pack(const std::filesystem::path& kernel, const std::filesystem::path& folder) {
    const packed_kernel packed = pack_kernel(read_file(kernel), best_compression, show_progress);
    replace_file(folder / "compressed_payload.bin", packed.compressed_payload);
    replace_file(folder / "payload_description.bin", bytes_of(packed.description));
}

} // namespace
} // namespace korva::tools

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: pack_payload KERNEL.elf FOLDER\n";
        return 2;
    }
    try {
        korva::tools::pack(argv[1], argv[2]);
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << argv[1] << ": " << failure.what() << '\n';
        return 1;
    }
}
