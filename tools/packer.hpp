// Makes the payload from a kernel's ELF file (see runtime/payload_format.hpp).
#pragma once

#include "runtime/payload_format.hpp"
#include "tools/files.hpp"

#include <functional>

namespace korva::tools {

struct compression_effort {
    int level;
    int window_log;
};

// The decoder writes straight to the kernel's place, so a large window costs it nothing.
constexpr compression_effort best_compression{19, 27};

struct packed_kernel {
    bytes compressed_payload;
    payload_description description;
};

using progress_callback = std::function<void(u64 bytes_done, u64 bytes_in_all)>;

// Throws a refusal for a kernel that cannot be booted.
packed_kernel pack_kernel(bytes kernel_file, compression_effort effort = best_compression,
                          const progress_callback& on_progress = {});

// One frame with a checksum, then the size word.
bytes compress_payload(std::span<const u8> payload_image, compression_effort effort,
                       const progress_callback& on_progress = {});

} // namespace korva::tools
