#include "cc_guest/tdx/services.hpp"

#include "cc_guest/hooks.hpp"
#include "runtime/cpu_features.hpp"
#include "runtime/port_access.hpp"
#include "runtime/report.hpp"
#include "runtime/strings.hpp"

#include <utility>

namespace korva {
namespace {

constexpr u32 cpuid_tdx_signature = 0x21;

constexpr u64 leaf_vmcall = 0;      // TDG.VP.VMCALL
constexpr u64 leaf_page_accept = 6; // TDG.MEM.PAGE.ACCEPT

// RDX, RBX, RSI, RDI and R8 to R15, by their numbers.
constexpr u64 registers_shown_to_vmm = 0xffcc;
constexpr u64 vmcall_port_io = 30;

enum class port_direction : u64 { in = 0, out = 1 };

// 0 is 4 KiB, 1 is 2 MiB and 2 is 1 GiB.
constexpr int largest_page_level = 2;

bool reporting_tdvmcall_failure;

// Returns what was read.
u8 port_call(port_direction direction, u64 size, u16 port, u16 value) {
    tdcall_registers registers{};
    registers.r11 = vmcall_port_io;
    registers.r12 = size;
    registers.r13 = u64(direction);
    registers.r14 = port;
    registers.r15 = value;
    return tdvmcall_checked(&registers) == 0 ? u8(registers.r11) : UINT8_MAX;
}

// Accepts the largest page at `start` that fits and that the module does not refuse. Returns its size, or 0.
u64 accept_one_page(u64 start, u64 length) {
    u64 size = gib;
    for (int level = largest_page_level; level >= 0; --level, size /= entries_per_table) {
        tdcall_registers registers{};
        registers.rcx = start | level;
        if (is_aligned(start, size) && length >= size && hw::tdcall_gate(leaf_page_accept, &registers) == 0)
            return size;
    }
    return 0;
}

} // namespace

bool has_tdx_signature() {
    u32 unused;
    u32 signature[3];
    cpuid_raw(cpuid_tdx_signature, 0, &unused, &signature[0], &signature[2], &signature[1]);
    return bcmp(signature, "IntelTDX    ", sizeof signature) == 0;
}

void tdx_signature_probe() {
    if (!has_tdx_signature())
        return;
    port_access_table.read_byte = tdvm_port_read_byte;
    port_access_table.write_byte = tdvm_port_write_byte;
    port_access_table.write_word = tdvm_port_write_word;
}

u64 tdvmcall_checked(tdcall_registers* registers) {
    registers->rcx = registers_shown_to_vmm;
    if (hw::tdvmcall_gate(leaf_vmcall, registers) != 0)
        tdvmcall_fatal();
    return registers->r10;
}

void tdvmcall_fatal() {
    // The message goes out through TDVMCALL as well. Should that fail too, it must not start over without end.
    if (std::exchange(reporting_tdvmcall_failure, true))
        hw::halt_forever();
    halt_with_error("TDVMCALL failed. TDX module bug?");
}

u8 tdvm_port_read_byte(u16 port) {
    return port_call(port_direction::in, sizeof(u8), port, 0);
}

void tdvm_port_write_byte(u8 value, u16 port) {
    port_call(port_direction::out, sizeof value, port, value);
}

void tdvm_port_write_word(u16 value, u16 port) {
    port_call(port_direction::out, sizeof value, port, value);
}

bool tdx_page_accept_range(u64 start, u64 end) {
    while (start < end) {
        const u64 accepted = accept_one_page(start, end - start);
        if (accepted == 0)
            return false;
        start += accepted;
    }
    return true;
}

} // namespace korva
