// Changes how single 4 KiB pages are mapped in the boot identity map, which must be loaded. Each routine returns 0, or
// error_no_memory with the map unchanged.
#pragma once

#include "runtime/types.hpp"

namespace korva {

// The page's entry becomes (entry | set) & ~clear. The caches and, under SEV-SNP, the page's state follow a change of
// the encryption bit.
[[nodiscard]] int page_flags_change(u64 address, u64 set, u64 clear);

[[nodiscard]] int page_encryption_clear(u64 address);
[[nodiscard]] int page_encryption_set(u64 address);
[[nodiscard]] int page_presence_clear(u64 address);

} // namespace korva
