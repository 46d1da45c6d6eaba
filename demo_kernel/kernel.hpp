// What the parts of the demo kernel share: its own bounds and what it was handed.
#pragma once

#include "runtime/boot_parameters.hpp"

namespace demo {

using namespace korva;

// From kernel.ld. Hidden, so that position-independent code reaches them without an offset table.
#pragma GCC visibility push(hidden)
extern "C" u8 kernel_start[], kernel_end[];
#pragma GCC visibility pop

inline u64 kernel_size() {
    return address_of(kernel_end) - address_of(kernel_start);
}

struct hand_over {
    const boot_parameters& record;
    u64 physical_base;
    u64 entry_flags; // RFLAGS as the image left it
};

// entry.S calls it at the kernel's virtual address.
extern "C" [[noreturn]] void kernel_main(u64 record_address, u64 physical_base, u64 entry_flags);

} // namespace demo
