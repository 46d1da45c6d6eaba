#include "cc_guest/sev/feature_gate.hpp"

#include "cc_guest/hooks.hpp"
#include "cc_guest/sev/exit_codes.hpp"
#include "cc_guest/sev/ghcb_lifecycle.hpp"
#include "cc_guest/sev/msr_protocol.hpp"
#include "runtime/hardware.hpp"

namespace korva {
namespace {

// Features that ask nothing of the guest, or that the kernel takes care of (AMD's manual, volume 2, 15.34.10).
constexpr u64 harmless_features = bit(7) | bit(8) | bit(9) | bit(14) | bit(17) | bit(18) | bit(23);
constexpr u64 handled_status_bits = status_sev | status_sev_es | status_sev_snp | status_secure_tsc | harmless_features;
static_assert(~handled_status_bits == 0xffffffffff79b478);

} // namespace

u64 snp_unhandled_features(u64 status) {
    return status & status_sev_snp ? status & ~handled_status_bits : 0;
}

void snp_feature_gate() {
    const u64 features = snp_unhandled_features(encryption_status);
    if (features == 0)
        return;

    // Only an exit through the GHCB can tell the hypervisor which they are.
    constexpr termination_reason reason = reason_snp_unsupported;
    ghcb_page* const page = protocol_supports_snp() ? ghcb_in_service() : nullptr;
    if (!page)
        terminate_guest(reason);
    page->begin_request();
    ghcb_send(page, exit_code_termination, reason.set | reason.code << 4, features);
    hw::halt_forever();
}

} // namespace korva
