// The image as host tests see it: its variables, and the payload in it.
#pragma once

#include "runtime/payload_format.hpp"

#include <span>

namespace korva::test {

constexpr u64 fake_payload_capacity = mib;

// Gives every variable of the image's code the value that it has in the image file.
void restore_image_variables();

void install_payload(std::span<const u8> compressed, const payload_description& description);

} // namespace korva::test
