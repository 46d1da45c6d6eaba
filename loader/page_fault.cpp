#include "loader/page_fault.hpp"

#include "cc_guest/hooks.hpp"
#include "loader/identity_map.hpp"
#include "loader/image_layout.hpp"
#include "runtime/console.hpp"
#include "runtime/hardware.hpp"
#include "runtime/report.hpp"

namespace korva {
namespace {

constexpr u64 fault_page_present = bit(0);
constexpr u64 fault_from_user_mode = bit(2);
constexpr u64 fault_reserved_bit = bit(3);

} // namespace

void on_page_fault_early(saved_register_frame* frame, u64 error_code) {
    const u64 address = hw::read_cr2();
    const u64 page = align_down(address, large_page_size);

    if (error_code & (fault_page_present | fault_from_user_mode | fault_reserved_bit))
        report_page_fault_and_stop("Unexpected page-fault:", error_code, page, frame->rip);
    if (is_ghcb_page(address))
        report_page_fault_and_stop("Page-fault on GHCB page:", error_code, page, frame->rip);
    ident_map_ensure(page, page + large_page_size);
}

void report_page_fault_and_stop(const char* message, u64 error_code, u64 address, u64 rip) {
    early_print_text(message);
    early_print_text("\nError Code: ");
    early_print_hex64(error_code);
    early_print_text("\nCR2: 0x");
    early_print_hex64(address);
    early_print_text("\nRIP relative to _head: 0x");
    early_print_hex64(rip - address_of(_head));
    early_print_text("\n");
    halt_with_error("Stopping.\n");
}

} // namespace korva
