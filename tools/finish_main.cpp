// finish_image SETUP.bin LINKED.elf OUTPUT: writes the boot image.
#include "tools/finisher.hpp"

#include <iostream>

int main(int argc, char** argv) {
    using namespace korva::tools;
    if (argc != 4) {
        std::cerr << "usage: finish_image SETUP.bin LINKED.elf OUTPUT\n";
        return 2;
    }
    try {
        replace_file(argv[3], finish_image(read_file(argv[1]), elf_file(read_file(argv[2]))));
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
        return 1;
    }
}
