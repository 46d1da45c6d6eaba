/*
 * Talks to the hypervisor in single 64-bit values through the GHCB MSR, with no page in common.
 * Requests that expect an answer go through `msr_exchange`, and their callers check the answer's
 * code before they use its data. `negotiate_ghcb_version` has to succeed before
 * `query_hypervisor_features`, which goes by the version stored there.
 */
#include "cc_guest/sev/msr_protocol.hpp"

#include "runtime/hardware_confidential.hpp"

#include <algorithm>

namespace korva {

INITIALISED_DATA u16 negotiated_protocol_version;

namespace {

constexpr u16 lowest_protocol_version = 1;
constexpr u16 highest_protocol_version = 2;
constexpr unsigned msr_data_shift = 12;

} // namespace

u64 msr_exchange(u64 request) {
    hw::write_msr(msr_ghcb, request);
    hw::vmgexit();
    return hw::read_msr(msr_ghcb);
}

void request_guest_termination(u32 set, u32 code) {
    // Reason {1, 5} gives 0x100 | 0x1000 | 0x50000 = 0x51100.
    hw::write_msr(msr_ghcb, request_termination | (set & 0xf) << 12 | (code & 0xff) << 16);
    hw::vmgexit();
    hw::halt_forever();
}

void terminate_guest(termination_reason reason) {
    request_guest_termination(reason.set, reason.code);
}

bool negotiate_ghcb_version() {
    const u64 answer = msr_exchange(request_sev_information);
    const u16 highest = u16(answer >> 48);
    const u16 lowest = u16(answer >> 32);
    if (!answers(answer, request_sev_information) || highest < lowest_protocol_version ||
        lowest > highest_protocol_version)
        return false;
    // A hypervisor that offers 1 to 4 gets 2. One that offers only 1 gets 1, and
    // `protocol_supports_snp` stays false.
    negotiated_protocol_version = std::min(highest, highest_protocol_version);
    return true;
}

u64 query_hypervisor_features() {
    if (!protocol_supports_snp())
        return 0;
    const u64 answer = msr_exchange(request_hypervisor_features);
    return answers(answer, request_hypervisor_features) ? answer >> msr_data_shift : 0;
}

void ghcb_gpa_register(u64 address) {
    const u64 page = align_down(address, page_size);
    // Acceptance repeats the page's address beside the answer code, so an answer that names
    // another page counts as a refusal.
    if (msr_exchange(page | request_register_ghcb) != (page | answer_code_for(request_register_ghcb)))
        terminate_guest(reason_registration_refused);
}

int msr_protocol_cpuid(cpuid_query* query) {
    if (query->subleaf != 0 && is_indexed_by_subleaf(query->leaf))
        return error_invalid;

    u32 index = 0;
    for (u32* result : {&query->eax, &query->ebx, &query->ecx, &query->edx}) {
        // The leaf fills the upper half, and the register's number goes in bits 30 and 31: for
        // EBX, number 1, the lower half is 0x40000004.
        const u64 answer = msr_exchange(join_halves(query->leaf, index++ << cpuid_register_shift | request_cpuid));
        if (!answers(answer, request_cpuid))
            return error_io;
        *result = high_half(answer);
    }
    return 0;
}

int msr_protocol_cpuid_or_terminate(void* /*context*/, cpuid_query* query) {
    if (msr_protocol_cpuid(query) != 0)
        terminate_guest(reason_hypervisor_cpuid_failed);
    return 0;
}

} // namespace korva
