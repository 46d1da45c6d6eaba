// The GHCB MSR protocol (AMD's GHCB specification, 2.3): how an SEV-ES or SEV-SNP guest talks to its hypervisor without
// a shared page. Usable at any time in such a guest.
#pragma once

#include "cc_guest/sev/cpuid_query.hpp"

namespace korva {

constexpr u32 msr_ghcb = 0xc0010130;

// The low 12 bits of a request or an answer.
constexpr u64 msr_code_bits = 0xfff;
constexpr u64 request_sev_information = 0x002;
constexpr u64 request_cpuid = 0x004;
constexpr u64 request_register_ghcb = 0x012;
constexpr u64 request_page_state = 0x014;
constexpr u64 request_svsm_call = 0x016;
constexpr u64 request_hypervisor_features = 0x080;
constexpr u64 request_termination = 0x100; // not answered

constexpr u64 answer_code_for(u64 request) {
    return request == request_sev_information ? request - 1 : request + 1;
}

constexpr bool answers(u64 answer, u64 request) {
    return (answer & msr_code_bits) == answer_code_for(request);
}

// For the requests whose answer has an error code in its upper half.
constexpr bool answers_with_success(u64 answer, u64 request) {
    return answers(answer, request) && high_half(answer) == 0;
}

constexpr unsigned cpuid_register_shift = 30;

constexpr u64 hypervisor_feature_snp = bit(0);
constexpr u64 hypervisor_feature_several_vmpls = bit(5);

struct termination_reason {
    u8 set;
    u8 code;
};

// Set 0 is the GHCB specification's, set 1 our own.
constexpr termination_reason reason_unhandled_vc{0, 0};
constexpr termination_reason reason_protocol_unsupported{0, 1};
constexpr termination_reason reason_snp_unsupported{0, 2};
constexpr termination_reason reason_registration_refused{1, 0};
constexpr termination_reason reason_page_state_refused{1, 1};
constexpr termination_reason reason_validation_failed{1, 2};
constexpr termination_reason reason_not_vmpl_0{1, 3};
constexpr termination_reason reason_bad_cpuid_page{1, 4};
constexpr termination_reason reason_hypervisor_cpuid_failed{1, 5};
constexpr termination_reason reason_bad_secrets_page{1, 6};
constexpr termination_reason reason_no_svsm{1, 7};
constexpr termination_reason reason_svsm_vmpl_0{1, 8};
constexpr termination_reason reason_bad_calling_area{1, 9};

// 0 until it has been negotiated.
extern u16 negotiated_protocol_version;

// Whether the negotiated version has what SEV-SNP added to the protocol.
inline bool protocol_supports_snp() {
    return negotiated_protocol_version >= 2;
}

// Leaves the answer in the MSR.
u64 msr_exchange(u64 request);

// Halts if the hypervisor lets the guest run on.
[[noreturn]] void request_guest_termination(u32 set, u32 code);
[[noreturn]] void terminate_guest(termination_reason reason);

[[nodiscard]] bool negotiate_ghcb_version();
// 0 when they cannot be had.
u64 query_hypervisor_features();
// Ends the guest if the hypervisor refuses.
void ghcb_gpa_register(u64 address);

// 0; error_invalid for a subleaf that matters, since the protocol carries none; or error_io for a wrong answer.
[[nodiscard]] int msr_protocol_cpuid(cpuid_query* query);
// A `cpuid_fallback`.
int msr_protocol_cpuid_or_terminate(void* context, cpuid_query* query);

} // namespace korva
