// Turns the payload into a kernel that is ready to run: decompressed, its segments in place, its addresses relocated.
// Both roads use it, once the zero-initialised data is cleared.
#pragma once

#include "runtime/types.hpp"

namespace korva {

using unpack_error_callback = void (*)(const char* message);

constexpr u64 unpack_failed = UINT64_MAX;

// `output` has room for `payload.area_size()` bytes; `virtual_base` is where in its window the kernel is to run, with
// `link_base` meaning as linked. Returns the entry point's offset from `output`. A decoder failure goes to `on_error`
// and gives `unpack_failed`; a payload that decodes to something malformed halts.
extern "C" [[nodiscard]] u64 unpack_kernel_image(u64 output, u64 virtual_base, unpack_error_callback on_error);

// Passes the message for a failed zstd result to `on_error` and returns -1.
int report_decoder_failure(u64 result, unpack_error_callback on_error);

} // namespace korva
