#include "loader/vectors.hpp"

#include "cc_guest/hooks.hpp"
#include "loader/image_layout.hpp"
#include "runtime/hardware.hpp"

namespace korva {

// entry_stubs.S
extern "C" {
void page_fault_entry_stub();
void nmi_entry_stub();
void vc_entry_stub_early();
void vc_entry_stub_main();
}

u32 stray_nmi_tally;

namespace {

struct gate {
    u16 handler_low;
    u16 selector;
    u8 stack_table;
    u8 type;
    u16 handler_middle;
    u32 handler_high;
    u32 reserved;
};
static_assert(sizeof(gate) == 16);

INITIALISED_DATA gate early_vector_table[exception_vector_count];

gate trap_gate(void (*stub)()) {
    constexpr u8 present_trap_gate = 0x8f;
    const u64 handler = address_of(stub);
    return {u16(handler), selector_code_64, 0, present_trap_gate, u16(handler >> 16), high_half(handler), 0};
}

void load_vector_table() {
    hw::load_interrupt_table({sizeof early_vector_table - 1, address_of(early_vector_table)});
}

} // namespace

void vectors_install_early() {
    early_vector_table[vector_vc] = trap_gate(vc_entry_stub_early);
    load_vector_table();
}

void vectors_install_boot() {
    early_vector_table[vector_page_fault] = trap_gate(page_fault_entry_stub);
    early_vector_table[vector_nmi] = trap_gate(nmi_entry_stub);
    early_vector_table[vector_vc] = sev_es_active() ? trap_gate(vc_entry_stub_main) : gate{};
    load_vector_table();
}

void vectors_remove() {
    ghcb_page_retire();
    hw::load_interrupt_table({0, 0});
}

void nmi_count_spurious(saved_register_frame* /*frame*/, u64 /*error_code*/) {
    ++stray_nmi_tally;
}

} // namespace korva
