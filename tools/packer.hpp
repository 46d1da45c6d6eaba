// Makes the payload from a kernel's ELF file (see runtime/payload_format.hpp).
#pragma once

#include "runtime/payload_format.hpp"
#include "tools/files.hpp"

#include <functional>

namespace korva::tools {

constexpr int shipping_compression_level = 19;

struct packed_kernel {
    bytes compressed_payload;
    payload_description description;
};

using progress_callback = std::function<void(u64 bytes_done, u64 bytes_in_all)>;

// Throws a refusal for a kernel that cannot be booted.
packed_kernel pack_kernel(bytes kernel_file, int level = shipping_compression_level,
                          const progress_callback& on_progress = {});

// One frame with a checksum, then the size word.
bytes compress_payload(std::span<const u8> payload_image, int level, const progress_callback& on_progress = {});

} // namespace korva::tools
