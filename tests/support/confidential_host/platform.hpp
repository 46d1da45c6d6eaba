// What a test chooses about the machine that the model plays. As it stands, the host is an honest one.
#pragma once

#include "tests/support/confidential_host/cpuid_leaves.hpp"
#include "tests/support/confidential_host/memory_plan.hpp"

#include <functional>

namespace korva::test {

// `sev_unused`: the processor reports SEV, but the guest runs unencrypted, as any guest of such a host may.
enum class technology { sev_unused, sev, sev_es, snp, snp_under_svsm, tdx };

struct platform {
    explicit platform(technology chosen) : kind(chosen) {}

    bool has_encryption_bit() const { return kind != technology::sev_unused && kind != technology::tdx; }
    bool has_snp() const { return kind == technology::snp || kind == technology::snp_under_svsm; }
    bool has_encrypted_state() const { return kind == technology::sev_es || has_snp(); }

    technology kind;
    // The truth, which is what a CPUID page holds, and what the hypervisor says when it is asked.
    cpuid_leaves processor = kind == technology::tdx ? tdx_leaves() : sev_leaves(kind == technology::snp_under_svsm);
    cpuid_leaves hypervisor_leaves = processor;
    // Further bits of the SEV status MSR.
    u64 snp_features = 0;
    // The GHCB protocol versions that the hypervisor offers. It serves only those of AMD's publication, 1 and 2.
    u64 lowest_version = 1, highest_version = 2;
    // The firmware's #VC handler is in force, so CPUID and RDTSC just work.
    bool firmware_serves_vc = false;

    // The hypervisor intercepts even the MSRs that are the guest's own.
    bool intercepts_all_msrs = false;
    // Applied to every answer of the GHCB MSR protocol.
    std::function<u64(u64)> falsify_answer = std::identity();
};

constexpr u8 vmpl_under_svsm = 2;

} // namespace korva::test
