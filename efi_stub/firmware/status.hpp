// EFI_STATUS in its 64-bit form, which the stub uses on either kind of firmware (UEFI 2.10, appendix D).
#pragma once

#include "runtime/types.hpp"

namespace korva::efi {

constexpr u64 status_error_bit = bit(63);

enum class status : u64 {
    EFI_SUCCESS = 0,
    EFI_LOAD_ERROR = status_error_bit | 1,
    EFI_INVALID_PARAMETER = status_error_bit | 2,
    EFI_UNSUPPORTED = status_error_bit | 3,
    EFI_BUFFER_TOO_SMALL = status_error_bit | 5,
    EFI_NOT_READY = status_error_bit | 6,
    EFI_OUT_OF_RESOURCES = status_error_bit | 9,
    EFI_NOT_FOUND = status_error_bit | 14,
    EFI_TIMEOUT = status_error_bit | 18,
};
using enum status;

// A warning counts as a failure too: the stub expects none.
constexpr bool failed(status result) {
    return result != EFI_SUCCESS;
}

// 32-bit firmware keeps the error bit in bit 31.
constexpr status widen_firmware_status(u32 word) {
    return static_cast<status>((word & bit(31)) << 32 | (word & ~bit(31)));
}

constexpr u32 narrow_firmware_status(status result) {
    return high_half(static_cast<u64>(result)) | low_half(static_cast<u64>(result));
}

} // namespace korva::efi
