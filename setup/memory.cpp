#include "setup/memory.hpp"

namespace korva::setup {

void* memcpy(void* destination, const void* source, usize count) {
    auto* to = static_cast<u8*>(destination);
    const auto* from = static_cast<const u8*>(source);
    for (; count >= sizeof(u32); count -= sizeof(u32), to += sizeof(u32), from += sizeof(u32))
        store_unaligned(to, load_unaligned<u32>(from));
    while (count-- > 0)
        *to++ = *from++;
    return destination;
}

void* memset(void* destination, int byte, usize count) {
    for (usize i = 0; i < count; ++i)
        static_cast<u8*>(destination)[i] = static_cast<u8>(byte);
    return destination;
}

} // namespace korva::setup
