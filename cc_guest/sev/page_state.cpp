/*
 * Moves pages between private and shared in two steps: the guest's own change of a page's
 * validation, and a request that has the hypervisor change the page's state. `convert_page_msr`
 * puts the two in order, and `convert_own_page` feeds it pages whose virtual and physical
 * addresses are equal. Validation is changed by PVALIDATE at VMPL 0 and by the SVSM otherwise, as
 * `guest_vmpl` decides.
 */
#include "cc_guest/sev/page_state.hpp"

#include "cc_guest/sev/msr_protocol.hpp"
#include "cc_guest/sev/startup.hpp"
#include "cc_guest/sev/svsm.hpp"
#include "runtime/hardware_confidential.hpp"

namespace korva {
namespace {

void change_validation(u64 virtual_page, u64 physical_page, bool validate, const page_state_request* request) {
    // The 0xff that stands for an unknown level is not zero either, so it takes the SVSM's path
    // too.
    if (guest_vmpl != 0) {
        svsm_validate_page(physical_page, validate, request->calling_area_virtual, request->calling_area_physical);
        return;
    }
    // A page that already is as asked means that the hypervisor has swapped it for another.
    const hw::pvalidate_result result = hw::pvalidate(virtual_page, validate);
    if (result.status != 0 || result.unchanged)
        terminate_guest(reason_validation_failed);
}

void request_state_change(u64 physical_page, page_operation operation) {
    // On the UEFI road the MSR holds the address of the firmware's GHCB.
    const u64 saved = hw::read_msr(msr_ghcb);
    // The operation sits in bits 52 to 55, above the address: making page 0x5000 shared sends
    // 0x0020000000005014.
    const u64 request = request_page_state | (physical_page & entry_address_bits) | (u64(operation) & 0xf) << 52;
    if (!answers_with_success(msr_exchange(request), request_page_state))
        terminate_guest(reason_page_state_refused);
    hw::write_msr(msr_ghcb, saved);
}

void convert_own_page(u64 page, page_operation operation) {
    const page_state_request request{operation, svsm_calling_area, svsm_calling_area};
    convert_page_msr(page, page, &request);
}

} // namespace

// In this order a page is never both shared and validated.
void convert_page_msr(u64 virtual_page, u64 physical_page, const page_state_request* request) {
    if (request->operation == page_operation::make_shared)
        change_validation(virtual_page, physical_page, false, request);
    request_state_change(physical_page, request->operation);
    if (request->operation != page_operation::make_private)
        return;
    // Only a private page can be validated, so this waits until the hypervisor has changed the
    // state.
    change_validation(virtual_page, physical_page, true, request);
    if (touch_after_validate) {
        hw::touch_byte(virtual_page);
        hw::touch_byte(virtual_page + page_size - 1);
    }
}

void set_one_page_shared(u64 page) {
    if (sev_snp_active())
        convert_own_page(page, page_operation::make_shared);
}

void set_one_page_private(u64 page) {
    if (sev_snp_active())
        convert_own_page(page, page_operation::make_private);
}

void validate_range_private(u64 start, u64 end) {
    // There is no test for SEV-SNP here, unlike in the two functions above, so the caller must
    // have made it. An `end` inside a page converts that whole page; an empty range converts
    // nothing.
    for (u64 page = start; page < end; page += page_size)
        convert_own_page(page, page_operation::make_private);
}

} // namespace korva
