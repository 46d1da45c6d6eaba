#include "cc_guest/sev/ghcb_lifecycle.hpp"

#include "cc_guest/decoder/opcode_tables.hpp"
#include "cc_guest/hooks.hpp"
#include "cc_guest/sev/msr_protocol.hpp"
#include "loader/page_bits.hpp"
#include "runtime/cpu_features.hpp"
#include "runtime/memory.hpp"
#include "runtime/report.hpp"

namespace korva {

ghcb_page ghcb_block;
INITIALISED_DATA ghcb_page* active_ghcb;

bool ghcb_page_prepare() {
    if (page_encryption_clear(address_of(&ghcb_block)) != 0)
        return false;
    // The zeros that it held were encrypted ones.
    memset(&ghcb_block, 0, sizeof ghcb_block);
    active_ghcb = &ghcb_block;
    decoder_tables_init();
    if (sev_snp_active())
        ghcb_gpa_register(address_of(&ghcb_block));
    return true;
}

ghcb_page* ghcb_in_service() {
    return active_ghcb || ghcb_page_prepare() ? active_ghcb : nullptr;
}

void ghcb_page_retire() {
    if (!active_ghcb)
        return;
    require_rdrand(); // while its CPUID and its message can still trap

    // The kernel will use the page as ordinary, encrypted memory. Until then, any access to it is a fault.
    active_ghcb = nullptr;
    if (page_encryption_set(address_of(&ghcb_block)) != 0)
        halt_with_error("Can't map GHCB page encrypted");
    if (page_presence_clear(address_of(&ghcb_block)) != 0)
        halt_with_error("Can't unmap GHCB page");
}

bool is_ghcb_page(u64 address) {
    return align_down(address, page_size) == address_of(&ghcb_block);
}

bool require_rdrand() {
    if (!cpu_feature_present(feature_rdrand))
        halt_with_error("RDRAND instruction not supported - no trusted source of randomness available\n");
    return true;
}

} // namespace korva
