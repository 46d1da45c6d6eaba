#include "setup/a20_probe.hpp"

#include "setup/bios.hpp"
#include "setup/memory.hpp"

namespace korva::setup {

u32 a20_probe(u32 tries) {
    // The vector of interrupt 0x80, which no BIOS uses, and the word 1 MiB above it.
    constexpr far_pointer low{0x200, 0};
    constexpr far_pointer high{0x210, 0xffff};

    const u32 saved = read_far<u32>(low.segment, low.offset);
    u32 difference = 0;
    for (u32 value = saved; tries > 0 && difference == 0; --tries) {
        write_far(low.segment, low.offset, ++value);
        io_pause();
        difference = read_far<u32>(high.segment, high.offset) ^ value;
    }
    write_far(low.segment, low.offset, saved);
    return difference;
}

} // namespace korva::setup
