// #VC before there is a GHCB: only CPUID, with no console and no cleared data.
#include "cc_guest/hooks.hpp"
#include "cc_guest/sev/cpuid_table.hpp"
#include "cc_guest/sev/exit_codes.hpp"
#include "cc_guest/sev/msr_protocol.hpp"
#include "cc_guest/sev/startup.hpp"
#include "runtime/processor.hpp"

namespace korva {
namespace {

// Only an encrypted guest gets a #VC. Believing such an answer, it would go on to map its memory unencrypted.
bool denies_sev(const cpuid_query& query) {
    return (query.leaf == cpuid_extended_maximum && query.eax < cpuid_encryption_leaf) ||
           (query.leaf == cpuid_encryption_leaf && !(query.eax & encryption_eax_sev));
}

} // namespace

void vc_early_handler(saved_register_frame* frame, u64 error_code) {
    if (load_unaligned<u16>(pointer_at(frame->rip)) != opcode_cpuid || error_code != exit_code_cpuid)
        terminate_guest(reason_unhandled_vc);

    cpuid_query query = cpuid_query_in(*frame);
    int status = cpuid_from_table(msr_protocol_cpuid_or_terminate, nullptr, &query);
    if (status == error_unsupported)
        status = msr_protocol_cpuid(&query);
    if (status != 0 || denies_sev(query))
        terminate_guest(reason_unhandled_vc);

    store_cpuid_answer(*frame, query);
    frame->rip += sizeof opcode_cpuid;
}

} // namespace korva
