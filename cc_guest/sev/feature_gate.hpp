// The hypervisor can switch on SEV-SNP features that change how the guest must behave. A guest that does not know one
// of them must not run. Usable at any time; `snp_feature_gate` itself is in hooks.hpp.
#pragma once

#include "runtime/types.hpp"

namespace korva {

// The bits of an SEV status that stand for such features; 0 without SEV-SNP.
u64 snp_unhandled_features(u64 status);

} // namespace korva
