// write_ballast FILE: continues the demo kernel's sequence of known words, which no compressor can shorten.
#include "demo_kernel/checks.hpp"
#include "tools/files.hpp"

int main(int /*argc*/, char** argv) {
    using namespace korva;
    tools::bytes ballast;
    for (u64 i = 0; i < 24 * mib / sizeof(u64); ++i)
        tools::append(ballast, demo::known_word(demo::own_known_words + i));
    tools::replace_file(argv[1], ballast);
}
