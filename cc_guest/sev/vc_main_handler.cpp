/*
 * Emulates the instruction behind a #VC with the help of the shared GHCB page. `vc_main_handler`
 * gets the page and begins a request; `emulate` then decodes the instruction at RIP and chooses an
 * emulation by the exit code. CPUID is looked up with `cpuid_from_table` first, and put to the
 * hypervisor as a whole only when that reports `error_unsupported`. Results go into the saved
 * registers, and the outcome decides whether RIP steps over the instruction, stays for another
 * trap, or the guest ends.
 */
#include "cc_guest/sev/vc_main_handler.hpp"

#include "cc_guest/hooks.hpp"
#include "cc_guest/sev/cpuid_table.hpp"
#include "cc_guest/sev/exit_codes.hpp"
#include "cc_guest/sev/ghcb_lifecycle.hpp"
#include "cc_guest/sev/msr_protocol.hpp"
#include "cc_guest/sev/vc_port_io.hpp"
#include "runtime/cpu_features.hpp"
#include "runtime/hardware.hpp"
#include "runtime/memory.hpp"

namespace korva {
namespace {

using enum ghcb_exit_result;
using enum ghcb_field;

// The first opcode byte is the lowest here: RDTSC's bytes 0f 31 read as 0x310f.
constexpr i32 opcode_rdtsc = 0x310f;
constexpr i32 opcode_group_7 = 0x010f;
constexpr i32 modrm_rdtscp = 0xf9;

// Sends RAX and RCX, and takes back all four registers.
bool ask_hypervisor_for_cpuid(ghcb_page* page, vc_context* context, saved_register_frame& registers) {
    page->set(RAX, registers.rax);
    page->set(RCX, registers.rcx);
    page->set(XCR0, enabled_xsave_features());
    // When a later `get` fails, earlier registers have already been overwritten. That is
    // acceptable because both callers' failure paths end the guest.
    return ghcb_exit_call(page, context, exit_code_cpuid, 0, 0) == exit_ok && page->get(RAX, &registers.rax) &&
           page->get(RBX, &registers.rbx) && page->get(RCX, &registers.rcx) && page->get(RDX, &registers.rdx);
}

bool emulate_cpuid_without_table(ghcb_page* page, vc_context* context) {
    saved_register_frame& frame = *context->registers;
    // The feature test may execute CPUID itself, and so make requests of its own on this page. It comes first.
    const bool depends_on_xss = frame.rax == cpuid_xsave_leaf && frame.rcx == 1 && cpu_feature_present(feature_cet_ss);
    page->begin_request();
    // Subleaf 1 reports a save area size for the features enabled in XCR0 and XSS together, so the
    // hypervisor needs both.
    if (depends_on_xss)
        page->set(XSS, hw::read_msr(msr_xss));
    return ask_hypervisor_for_cpuid(page, context, frame);
}

bool emulate_cpuid(ghcb_page* page, vc_context* context) {
    if (context->instruction.opcode.value != opcode_cpuid)
        return false;

    cpuid_query query = cpuid_query_in(*context->registers);
    cpuid_callback_context callback_context{page, context};
    const int status = cpuid_from_table(ghcb_cpuid_query, &callback_context, &query);
    if (status == error_unsupported)
        return emulate_cpuid_without_table(page, context);
    // On any other error the registers are filled in all the same, but the false returned below
    // ends the guest before it can use them.
    store_cpuid_answer(*context->registers, query);
    return status == 0;
}

bool emulate_time_stamp(ghcb_page* page, vc_context* context, u64 exit_code) {
    const decoded_instruction& instruction = context->instruction;
    const bool with_processor_id = exit_code == exit_code_rdtscp;
    const bool as_claimed = with_processor_id
                                ? instruction.opcode.value == opcode_group_7 && instruction.modrm.value == modrm_rdtscp
                                : instruction.opcode.value == opcode_rdtsc;
    // A guest with a secure counter is promised that its time does not come from the hypervisor.
    if (!as_claimed || (encryption_status & status_secure_tsc))
        return false;

    saved_register_frame& frame = *context->registers;
    return ghcb_exit_call(page, context, exit_code, 0, 0) == exit_ok && page->get(RAX, &frame.rax) &&
           page->get(RDX, &frame.rdx) && (!with_processor_id || page->get(RCX, &frame.rcx));
}

// The hypervisor can inject a #VC with any error code anywhere, so each emulation checks the instruction against it.
emulation emulate(ghcb_page* page, vc_context* context, u64 exit_code) {
    const bool is_exception = exit_code >= exit_code_first_exception && exit_code <= exit_code_last_exception;
    // The emulations compare the decoded instruction with the exit code, so parsing comes first.
    // An exception's code is refused without reading the bytes at RIP.
    if (is_exception || parse_faulting_instruction(context) != exit_ok)
        return emulation::failed;

    switch (exit_code) {
    case exit_code_port_io:
        return emulate_port_io(page, context);
    case exit_code_cpuid:
        return finished_if(emulate_cpuid(page, context));
    case exit_code_rdtsc:
    case exit_code_rdtscp:
        return finished_if(emulate_time_stamp(page, context, exit_code));
    default:
        return emulation::failed;
    }
}

} // namespace

int ghcb_cpuid_query(void* callback_context, cpuid_query* query) {
    const auto [page, context] = *static_cast<cpuid_callback_context*>(callback_context);
    // A scratch frame keeps the trapped registers as they were until `emulate_cpuid` stores the
    // final answer.
    saved_register_frame registers;
    registers.rax = query->leaf;
    registers.rcx = query->subleaf;
    if (!ask_hypervisor_for_cpuid(page, context, registers))
        terminate_guest(reason_hypervisor_cpuid_failed);

    // CPUID's results are 32 bits wide, so whatever the hypervisor put in the upper halves is
    // dropped.
    query->eax = low_half(registers.rax);
    query->ebx = low_half(registers.rbx);
    query->ecx = low_half(registers.rcx);
    query->edx = low_half(registers.rdx);
    return 0;
}

ghcb_exit_result parse_faulting_instruction(vc_context* context) {
    u8 bytes[maximum_instruction_length];
    // The length is not known before the parse, so the longest possible instruction is copied.
    // Memory that far past RIP must be readable.
    memcpy(bytes, pointer_at(context->registers->rip), sizeof bytes);
    const int status = parse_whole_instruction(context->instruction, bytes, sizeof bytes, decode_64_bit_code);
    return status == 0 ? exit_ok : exit_decode_failed;
}

void vc_main_handler(saved_register_frame* frame, u64 error_code) {
    ghcb_page* const page = ghcb_in_service();
    if (!page)
        terminate_guest(reason_unhandled_vc);
    page->begin_request();
    vc_context context{};
    context.registers = frame;

    const emulation outcome = emulate(page, &context, error_code);
    if (outcome == emulation::failed)
        terminate_guest(reason_unhandled_vc);
    // After a CPUID at 0x1000, which is two bytes long, RIP becomes 0x1002. An unfinished REP
    // transfer keeps its RIP and resumes from the updated RCX and RSI or RDI.
    if (outcome == emulation::finished)
        frame->rip += context.instruction.length;
}

} // namespace korva
