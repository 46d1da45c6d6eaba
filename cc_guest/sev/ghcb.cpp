#include "cc_guest/sev/ghcb.hpp"

#include "cc_guest/sev/msr_protocol.hpp"
#include "runtime/hardware_confidential.hpp"

namespace korva {
namespace {

constexpr u32 usage_standard_layout = 0;

// The low half of SW_EXITINFO1 in an answer.
constexpr u32 answer_done = 0;
constexpr u32 answer_raise_event = 1;

// SW_EXITINFO2 then has the form of EVENTINJ (AMD's manual, volume 2, 15.20).
constexpr u64 event_vector_bits = 0xff;
constexpr u64 event_type_bits = 7 << 8;
constexpr u64 event_type_exception = 3 << 8;
constexpr u64 event_has_error_code = bit(11);
constexpr u64 event_valid = bit(31);

// In `fields` and in the valid bitmap alike.
constexpr u32 index_of(ghcb_field field) {
    return u32(field) / sizeof(u64);
}

bool is_permitted_exception(u64 event) {
    const u64 vector = event & event_vector_bits;
    return (event & event_valid) && (event & event_type_bits) == event_type_exception &&
           (vector == vector_general_protection || vector == vector_invalid_opcode);
}

} // namespace

void ghcb_page::begin_request() {
    fields[index_of(ghcb_field::SW_EXITCODE)] = 0;
    VALID_BITMAP[0] = 0;
    VALID_BITMAP[1] = 0;
}

void ghcb_page::set(ghcb_field field, u64 value) {
    const u32 index = index_of(field);
    fields[index] = value;
    VALID_BITMAP[index / 64] = VALID_BITMAP[index / 64] | bit(index % 64);
}

bool ghcb_page::get(ghcb_field field, u64* value) const {
    const u32 index = index_of(field);
    if (!(VALID_BITMAP[index / 64] & bit(index % 64)))
        return false;
    *value = fields[index];
    return true;
}

void ghcb_send(ghcb_page* page, u64 exit_code, u64 information_1, u64 information_2) {
    page->set(ghcb_field::SW_EXITCODE, exit_code);
    page->set(ghcb_field::SW_EXITINFO1, information_1);
    page->set(ghcb_field::SW_EXITINFO2, information_2);
    hw::write_msr(msr_ghcb, address_of(page));
    hw::vmgexit();
}

ghcb_exit_result ghcb_exit_call(ghcb_page* page, vc_context* context, u64 exit_code, u64 information_1,
                                u64 information_2) {
    page->GHCB_USAGE = usage_standard_layout;
    page->PROTOCOL_VERSION = negotiated_protocol_version;
    ghcb_send(page, exit_code, information_1, information_2);
    return ghcb_result_check(page, context);
}

// Hypervisors do not all mark these two fields valid.
ghcb_exit_result ghcb_result_check(const ghcb_page* page, vc_context* context) {
    const u32 answer = low_half(page->fields[index_of(ghcb_field::SW_EXITINFO1)]);
    if (answer == answer_done)
        return ghcb_exit_result::exit_ok;

    const u64 event = page->fields[index_of(ghcb_field::SW_EXITINFO2)];
    if (answer != answer_raise_event || !is_permitted_exception(event))
        return ghcb_exit_result::exit_hypervisor_error;
    context->exception_vector = event & event_vector_bits;
    if (event & event_has_error_code)
        context->exception_error_code = high_half(event);
    return ghcb_exit_result::exit_exception;
}

} // namespace korva
