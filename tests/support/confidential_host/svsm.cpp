#include "tests/support/confidential_host/svsm.hpp"

#include "tests/support/confidential_host/platform.hpp"

namespace korva::test {
namespace {

constexpr u64 SVSM_CORE_PVALIDATE = 1;
constexpr u64 SVSM_SUCCESS = 0;
constexpr u64 SVSM_ERR_INCOMPLETE = 0x80000000;
constexpr u64 SVSM_ERR_BUSY = 0x80000007;

constexpr u64 call_pending = calling_area_address;

} // namespace

void svsm::run() {
    enforce(vm.read<u8>(call_pending) == 1, "the SVSM is run with no call pending");
    enforce(vm.cpu.rax == SVSM_CORE_PVALIDATE, "an unknown SVSM call is made");
    vm.write<u8>(call_pending, 0);

    // Two calls in every seven, one after the other.
    if (const unsigned turn = calls++ % 7; turn < 2) {
        ++log.svsm_calls_put_off;
        vm.cpu.rax = turn == 0 ? SVSM_ERR_BUSY : SVSM_ERR_INCOMPLETE;
        return;
    }
    validate_pages(vm.cpu.rcx);
    vm.cpu.rax = SVSM_SUCCESS;
}

// The request is the number of entries, the index of the next one to be done, four reserved bytes, and the entries.
void svsm::validate_pages(u64 request) {
    const u16 count = vm.read<u16>(request), next = vm.read<u16>(request + 2);
    enforce(pages.of(request) == page_state::usable, "an SVSM request is not in private memory");
    enforce(is_aligned(request, 8) && next < count && request % page_size + 8 + 8 * count <= page_size,
            "an SVSM request is malformed");
    for (u16 index = next; index < count; ++index) {
        const u64 entry = vm.read<u64>(request + 8 + 8 * index);
        enforce(field(entry, 1, 0) == 0 && field(entry, 11, 3) == 0, "an SVSM request is not for a plain 4 KiB page");
        pages.set_validated(align_down(entry, page_size), field(entry, 2, 2));
    }
    vm.write<u16>(request + 2, count);
}

} // namespace korva::test
