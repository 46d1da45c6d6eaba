// Chooses, at random, where the kernel goes in physical memory and where in its window it runs. The protected-mode
// road calls it once, with the console and the scratch heap ready. The EFI stub has its own placement.
#pragma once

#include "runtime/types.hpp"

namespace korva {

// `input` is the payload's address. `*output` and `*virtual_base` come in as the places without randomisation, and
// stay so when "nokaslr" is given; `*output` also when no other place is free.
void choose_kernel_placement(u64 input, u64 input_length, u64* output, u64 output_size, u64* virtual_base);

// Set by the EFI stub's option efi=nosoftreserve.
extern bool stub_nosoftreserve;

// Whether memory marked EFI_MEMORY_SP is kept out of general use.
bool soft_reserve_honoured();

} // namespace korva
