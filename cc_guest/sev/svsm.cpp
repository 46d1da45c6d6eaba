/*
 * Has the SVSM validate or rescind pages, through a calling area in memory and a request in the
 * GHCB MSR. `svsm_validate_page` fills the area's buffer and repeats the call while the SVSM is
 * busy or not done. `svsm_call_via_msr` puts the request in the MSR and restores it afterwards,
 * and `svsm_call_via_caa` raises the pending flag, exits and collects the registers. The area
 * holds one request at a time, so nothing else may use it during a call.
 */
#include "cc_guest/sev/svsm.hpp"

#include "cc_guest/sev/msr_protocol.hpp"
#include "runtime/hardware_confidential.hpp"

namespace korva {
namespace {

constexpr u64 call_core_pvalidate = 1;
constexpr u64 result_incomplete = 0x80000000;
constexpr u64 result_busy = 0x80000007;

constexpr u64 entry_validate = bit(2);

struct pvalidate_request {
    u16 entry_count;
    u16 next_entry;
    u32 reserved;
    u64 entry;
};

// The SVSM reads this layout, so no member may move. `buffer` starts at byte 8 and has 8 bytes
// ahead of its entry, which puts the entry at 0x10.
struct calling_area_layout {
    u8 call_pending;
    u8 reserved[7];
    pvalidate_request buffer;
};
static_assert(offsetof(calling_area_layout, buffer.entry) == 0x10);

} // namespace

void svsm_validate_page(u64 page, bool validate, u64 calling_area_virtual, u64 calling_area_physical) {
    svsm_request request{};
    request.calling_area = calling_area_virtual;
    request.rax_in = call_core_pvalidate;
    // The SVSM is given the buffer's physical address, while the code below fills it through the
    // virtual one.
    request.rcx_in = calling_area_physical + offsetof(calling_area_layout, buffer);

    // The firmware's interrupt handlers use the same calling area.
    const bool interrupts_were_on = hw::disable_interrupts();
    pvalidate_request& buffer = pointer_at<calling_area_layout>(calling_area_virtual)->buffer;
    buffer.entry_count = 1;
    buffer.next_entry = 0;
    // Validating page 0x7000 gives 0x7004; rescinding it gives 0x7000.
    buffer.entry = align_down(page, page_size) | (validate ? entry_validate : 0);

    int status;
    // The same request can be sent again, because a call writes only its `_out` fields.
    do
        status = svsm_call_via_msr(&request);
    while (status == error_try_again);
    if (status != 0)
        terminate_guest(reason_validation_failed);
    if (interrupts_were_on)
        hw::enable_interrupts();
}

int svsm_call_via_msr(svsm_request* request) {
    const u64 saved = hw::read_msr(msr_ghcb);
    hw::write_msr(msr_ghcb, request_svsm_call);
    u8 pending = 0;
    svsm_call_via_caa(request, &pending);
    const u64 answer = hw::read_msr(msr_ghcb);
    hw::write_msr(msr_ghcb, saved);

    // Only the SVSM can clear the flag, so it shows a hypervisor that answers without having run the SVSM.
    if (pending != 0 || !answers_with_success(answer, request_svsm_call))
        return error_invalid;
    return svsm_result_status(request);
}

int svsm_result_status(const svsm_request* request) {
    if (request->rax_out == result_incomplete || request->rax_out == result_busy)
        return error_try_again;
    return request->rax_out == 0 ? 0 : error_invalid;
}

void svsm_call_via_caa(svsm_request* request, u8* pending) {
    u8& call_pending = pointer_at<calling_area_layout>(request->calling_area)->call_pending;
    hw::svsm_registers registers{request->rax_in, request->rcx_in, request->rdx_in,
                                 request->r8_in,  request->r9_in,  request->calling_area};
    // The flag must be up before the exit. If the SVSM has run, the exchange below hands the
    // caller 0; if not, it hands over the 1 set here.
    call_pending = 1;
    hw::vmgexit_to_svsm(&registers);
    *pending = __atomic_exchange_n(&call_pending, *pending, __ATOMIC_SEQ_CST);

    request->rax_out = registers.rax;
    request->rcx_out = registers.rcx;
    request->rdx_out = registers.rdx;
    request->r8_out = registers.r8;
    request->r9_out = registers.r9;
}

} // namespace korva
