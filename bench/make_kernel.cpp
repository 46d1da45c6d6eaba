// make_bench_kernel OUTPUT PROGRAM...: an 80 MB kernel, made of the programs' bytes, with 300,000 relocations.
#include "tests/support/samples/sample_kernel.hpp"

#include <iostream>
#include <random>

namespace {

using namespace korva;

constexpr u64 kernel_size = 80'000'000;
constexpr u64 code_size = 26 * mib;
constexpr u64 relocation_count = 300'000;

test::sample_kernel make_kernel(tools::bytes content) {
    // Each field gets a plausible address, at a random place in its own stretch of the kernel.
    test::sample_kernel kernel;
    std::mt19937 random(1);
    constexpr u64 stretch = 256;
    static_assert(relocation_count * stretch <= kernel_size);
    for (u64 i = 0; i < relocation_count; ++i) {
        const u64 offset = i * stretch + random() % (stretch - sizeof(u64));
        const u64 address = kernel_virtual_base + align_down(random() % kernel_size, 16);
        if (offset < code_size) {
            store_unaligned(&content[offset], low_half(address));
            kernel.add_relocation(offset, test::R_X86_64_32S);
        } else {
            store_unaligned(&content[align_down(offset, sizeof address)], address);
            kernel.add_relocation(align_down(offset, sizeof address), test::R_X86_64_64);
        }
    }
    kernel.add_segment(0, test::code_flags, {content.begin(), content.begin() + code_size});
    kernel.add_segment(code_size, test::data_flags, {content.begin() + code_size, content.begin() + kernel_size});
    return kernel;
}

} // namespace

int main(int argc, char** argv) {
    tools::bytes content;
    for (int i = 2; i < argc; ++i) {
        const tools::bytes program = tools::read_file(argv[i]);
        content.insert(content.end(), program.begin(), program.end());
    }
    if (content.size() < kernel_size) {
        std::cerr << "The programs hold only " << content.size() << " of the " << kernel_size << " bytes needed\n";
        return 1;
    }
    tools::replace_file(argv[1], make_kernel(std::move(content)).file());
}
