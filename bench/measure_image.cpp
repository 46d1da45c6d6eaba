// measure_image IMAGE LINKED.elf: prints the image's figures. The image needs no relocation and its unpack routine no
// privilege, so the very bytes that ship are loaded into this process and timed against the stock library.
#include "loader/unpack.hpp"
#include "runtime/payload_format.hpp"
#include "setup/image_headers.hpp"
#include "tools/elf_file.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/mman.h>
#include <zstd.h>

namespace {

using namespace korva;

constexpr int rounds = 41;

u8* map_memory(u64 size, int protection) {
    void* memory = mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<u8*>(memory);
}

// Processor time, which other programs on the machine disturb less than they do the clock.
template <class Work>
double ticks_for(Work work) {
    const std::clock_t start = std::clock();
    work();
    return static_cast<double>(std::clock() - start);
}

void fail(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::exit(1);
}

// The two take turns, so that a busy machine slows both; the figure is the median of the rounds' ratios.
double unpack_vs_libzstd(u8* image, const tools::elf_file& linked, const payload_description& payload) {
    const auto unpack =
        reinterpret_cast<decltype(&unpack_kernel_image)>(image + linked.symbol_value("unpack_kernel_image"));
    const u8* frame = image + linked.symbol_value("compressed_payload");
    const auto [compressed_length, image_length] = payload.sizes;
    u8* output = map_memory(payload.area_size(), PROT_READ | PROT_WRITE);
    ZSTD_DCtx* context = ZSTD_createDCtx();

    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const double ours = ticks_for([&] { unpack(address_of(output), 2 * link_base, fail); });
        const double stock = ticks_for([&, frame_length = compressed_length - sizeof(u32), length = image_length] {
            if (ZSTD_decompressDCtx(context, output, length, frame, frame_length) != length)
                fail("The stock library cannot decode the payload");
        });
        ratios.push_back(ours / stock);
    }
    ZSTD_freeDCtx(context);
    std::ranges::sort(ratios);
    return ratios[rounds / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        fail("usage: measure_image IMAGE LINKED.elf");
    const tools::bytes file = tools::read_file(argv[1]);
    const tools::elf_file linked(tools::read_file(argv[2]));
    const boot_protocol_header header = load_unaligned<image_headers>(file.data()).protocol;

    u8* image = map_memory(linked.symbol_value("image_end"), PROT_READ | PROT_WRITE | PROT_EXEC);
    std::copy(file.begin() + setup_part_size, file.end(), image);
    const auto payload = load_unaligned<payload_description>(image + linked.symbol_value("payload"));
    const u64 kernel_size = std::max<u64>(payload.sizes.payload_image_length, payload.layout.payload_area_minimum);

    std::printf("unpack_vs_libzstd %.3f\n", unpack_vs_libzstd(image, linked, payload));
    std::printf("image_overhead_bytes %zu\n", file.size() - header.payload_byte_count);
    std::printf("working_area_slack_bytes %lu\n", header.working_area_size - kernel_size);
}
