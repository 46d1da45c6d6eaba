#include "tests/support/confidential_host/tdx_host.hpp"

namespace korva::test {
namespace {

constexpr u64 TDG_VP_VMCALL = 0;
constexpr u64 TDG_MEM_PAGE_ACCEPT = 6;
constexpr u64 TDX_SUCCESS = 0;
constexpr u64 TDX_PAGE_SIZE_MISMATCH = 0xc0000b0b00000001;
constexpr u64 instruction_io = 30;

constexpr u32 IA32_MISC_ENABLE = 0x1a0;
constexpr u32 IA32_EFER = 0xc0000080;
constexpr u64 EFER_LME = bit(8);

// By their numbers in an instruction.
constexpr unsigned general_register_count = 16;
u64& numbered_register(processor_state& cpu, unsigned number) {
    u64* const numbered[general_register_count] = {&cpu.rax, &cpu.rcx, &cpu.rdx, &cpu.rbx, &cpu.rsp, &cpu.rbp,
                                                   &cpu.rsi, &cpu.rdi, &cpu.r8,  &cpu.r9,  &cpu.r10, &cpu.r11,
                                                   &cpu.r12, &cpu.r13, &cpu.r14, &cpu.r15};
    return *numbered[number];
}

// The VMM backs every other 2 MiB with small pages, so that a guest meets both sizes.
constexpr bool is_backed_at(u64 level, u64 address) {
    return level == 0 || (level == 1 && address / large_page_size % 2 == 0);
}

} // namespace

// The TDX module starts a TD's processor with EFER.LME set, and with CR4.MCE set, which the guest may never clear.
tdx_host::tdx_host(const platform& chosen, guest& machine, page_states& states, host_log& record)
    : setting(chosen), vm(machine), pages(states), log(record) {
    vm.debugger.write_register(gdb_register::cr4, vm.cpu.cr4 |= CR4_MCE);
    vm.debugger.write_register(gdb_register::efer, vm.cpu.efer |= EFER_LME);
}

handling tdx_host::handle(const instruction& next) {
    processor_state& cpu = vm.cpu;
    switch (next.kind) {
    case operation::cpuid:
        enforce(setting.processor.contains(low_half(cpu.rax)), "a CPUID leaf is asked for that raises #VE");
        set_cpuid_registers(cpu, look_up(setting.processor, low_half(cpu.rax), low_half(cpu.rcx)));
        return handling::emulated;
    case operation::rdmsr:
        enforce(low_half(cpu.rcx) == IA32_EFER || low_half(cpu.rcx) == IA32_MISC_ENABLE,
                "an MSR is read that raises #VE");
        return handling::native;
    case operation::wrmsr:
        enforce(low_half(cpu.rcx) != IA32_EFER, "EFER is written, which raises #VE");
        throw broken_rule("an MSR is written that raises #VE");
    case operation::write_cr4:
        enforce(!(cpu.cr4 & CR4_MCE) || (numbered_register(cpu, next.source_register) & CR4_MCE),
                "CR4.MCE is cleared, which raises #VE");
        return handling::native;
    case operation::in:
    case operation::out:
        throw broken_rule("IN or OUT is executed directly in a TDX guest");
    case operation::vmgexit:
    case operation::pvalidate:
    case operation::rmpadjust:
        throw broken_rule("an instruction of AMD's is executed in a TDX guest");
    case operation::tdcall:
        cpu.rax = call_module();
        return handling::emulated;
    default:
        return handling::native;
    }
}

u64 tdx_host::call_module() {
    if (vm.cpu.rax == TDG_MEM_PAGE_ACCEPT)
        return accept_page();
    enforce(vm.cpu.rax == TDG_VP_VMCALL, "TDCALL names an unknown leaf");
    call_vmm();
    return TDX_SUCCESS;
}

// RCX says which registers the VMM gets, by their numbers in an instruction. It may read and change all of those.
void tdx_host::call_vmm() {
    constexpr u64 never_exposed = bit(0) | bit(1) | bit(4) | ~u64{0} << 32;
    constexpr u64 r10_to_r15 = 0xfc00;
    processor_state& cpu = vm.cpu;
    enforce(!(cpu.rcx & never_exposed), "a TDVMCALL exposes a register that cannot be exposed");
    enforce((cpu.rcx & r10_to_r15) == r10_to_r15, "a TDVMCALL hides an argument from the VMM");

    const u64 size = cpu.r12, is_output = cpu.r13, port = cpu.r14, value = cpu.r15;
    enforce(cpu.r10 == 0 && cpu.r11 == instruction_io, "a TDVMCALL names an unknown service");
    enforce((size == 1 || size == 2 || size == 4) && is_output <= 1 && port <= 0xffff, "a port access is malformed");
    enforce(value >> (is_output ? 8 * size : 0) == 0, "a TDVMCALL shows the VMM more than it needs");

    for (unsigned number = 0; number < general_register_count; ++number) {
        if (!(cpu.rcx & bit(number)))
            continue;
        u64& exposed = numbered_register(cpu, number);
        enforce(number >= 10 || exposed == 0, "a TDVMCALL shows the VMM more than it needs");
        exposed = rubbish;
    }

    cpu.r10 = 0;
    if (is_output)
        forward_output(vm, log, port, size, value);
    else
        cpu.r11 = vm.read_port(port, size);
}

u64 tdx_host::accept_page() {
    const u64 level = field(vm.cpu.rcx, 2, 0), address = vm.cpu.rcx - level;
    enforce(level <= 2, "a page of no known size is accepted");
    const u64 size = page_size << 9 * level;
    enforce(is_aligned(address, size), "a page is accepted at a misaligned address");
    if (!is_backed_at(level, address)) {
        ++log.large_pages_refused;
        return TDX_PAGE_SIZE_MISMATCH;
    }
    pages.accept(address, address + size);
    log.large_pages_accepted += level != 0;
    return TDX_SUCCESS;
}

} // namespace korva::test
