#include "tests/support/confidential_host/amd_host.hpp"

namespace korva::test {
namespace {

constexpr unsigned vc_vector = 29;

constexpr u32 EFER = 0xc0000080;
constexpr u32 GHCB = 0xc0010130;
constexpr u32 SEV_STATUS = 0xc0010131;
constexpr u32 SVSM_CAA = 0xc001f000;

constexpr u32 carry_flag = bit(0);
constexpr u64 FAIL_PERMISSION = 2;

void set_edx_eax(general_registers& registers, u64 value) {
    registers.rax = low_half(value);
    registers.rdx = high_half(value);
}

general_registers after_cpuid(general_registers registers, const cpuid_leaves& leaves) {
    set_cpuid_registers(registers, look_up(leaves, low_half(registers.rax), low_half(registers.rcx)));
    return registers;
}

} // namespace

handling amd_host::handle(const instruction& next) {
    if (!unfinished.empty() && vm.cpu.rip == unfinished.back().on_return.rip) {
        check_return(unfinished.back());
        vm.debugger.remove_breakpoint(vm.cpu.rip);
        unfinished.pop_back();
    }

    switch (next.kind) {
    case operation::cpuid:
        if (setting.has_encrypted_state() && !setting.firmware_serves_vc)
            return intercept(next, VMEXIT_CPUID);
        enforce(host.ghcb_msr == firmware_ghcb_address, "the firmware's #VC handler cannot find its GHCB");
        set_cpuid_registers(vm.cpu, look_up(setting.processor, low_half(vm.cpu.rax), low_half(vm.cpu.rcx)));
        return handling::emulated;
    case operation::rdtsc:
        return setting.firmware_serves_vc ? handling::native : intercept(next, VMEXIT_RDTSC);
    case operation::in:
    case operation::out:
        return intercept(next, VMEXIT_IOIO);
    case operation::rdmsr:
    case operation::wrmsr:
        return access_msr(next);
    case operation::vmgexit:
        enforce(setting.has_encrypted_state(), "VMGEXIT is executed without SEV-ES");
        host.on_vmgexit();
        return handling::emulated;
    case operation::pvalidate:
    case operation::rmpadjust:
        return change_reverse_map(next);
    case operation::tdcall:
        throw broken_rule("TDCALL is executed on an AMD processor");
    default:
        return handling::native;
    }
}

// The kernel will take the GHCB for ordinary memory. Private again, it could still be reached through the old mapping.
void amd_host::check_hand_over() const {
    if (host.guest_ghcb)
        enforce(!vm.walk_tables(*host.guest_ghcb), "the GHCB is still mapped at the hand-over");
}

// Without SEV-ES the hypervisor sees the registers and does the work itself, as QEMU does.
handling amd_host::intercept(const instruction& cause, u32 exit_code) {
    if (!setting.has_encrypted_state())
        return handling::native;
    unfinished.push_back({cause, vm.cpu});
    vm.debugger.add_breakpoint(unfinished.back().on_return.rip += cause.length);
    host.last_exit = {};
    vm.raise_exception(vc_vector, exit_code);
    return handling::exception;
}

void amd_host::check_return(const interruption& ended) const {
    const general_registers& found = vm.cpu;
    general_registers expected = ended.on_return;
    switch (ended.cause.kind) {
    case operation::cpuid:
        if (found == after_cpuid(expected, setting.processor)) // from a CPUID page
            return;
        expected = after_cpuid(expected, setting.hypervisor_leaves);
        break;
    case operation::rdtsc:
        enforce(host.last_exit.code == VMEXIT_RDTSC, "the #VC handler makes up a time stamp");
        set_edx_eax(expected, host.last_exit.value);
        break;
    case operation::in:
    case operation::out:
        expected = after_port_access(ended);
        break;
    default:
        throw broken_rule("the #VC handler skips an instruction");
    }
    enforce(found == expected, "the #VC handler leaves a wrong value in a register");
}

// The exit's information is laid out as in figure 15-2 of the manual.
general_registers amd_host::after_port_access(const interruption& ended) const {
    constexpr u64 address_size_64 = bit(9);
    general_registers registers = ended.on_return;
    const instruction& cause = ended.cause;
    const bool is_input = cause.kind == operation::in;
    const u64 port = cause.immediate_port >= 0 ? cause.immediate_port : u16(registers.rdx);
    const u64 data_mask = bit(8 * cause.data_size) - 1;

    const served_exit& served = host.last_exit;
    enforce(served.code == VMEXIT_IOIO &&
                served.information == (port << 16 | address_size_64 | cause.data_size << 4 | is_input) &&
                (is_input || served.value == (registers.rax & data_mask)),
            "the #VC handler asks for another port access than the instruction's");
    if (is_input)
        registers.rax = served.value | (cause.data_size == 4 ? 0 : registers.rax & ~data_mask);
    return registers;
}

u64 amd_host::status() const {
    if (setting.kind == technology::sev_unused)
        return 0;
    return bit(0) | setting.has_encrypted_state() << 1 | setting.has_snp() << 2 | setting.snp_features;
}

handling amd_host::access_msr(const instruction& next) {
    const u32 index = low_half(vm.cpu.rcx);
    const bool reading = next.kind == operation::rdmsr;
    if (index == SEV_STATUS && reading)
        set_edx_eax(vm.cpu, status());
    else if (index == GHCB && setting.has_encrypted_state() && reading)
        set_edx_eax(vm.cpu, host.ghcb_msr);
    else if (index == GHCB && setting.has_encrypted_state())
        host.ghcb_msr = join_halves(low_half(vm.cpu.rdx), low_half(vm.cpu.rax));
    else if (index == SVSM_CAA && setting.kind == technology::snp_under_svsm && setting.firmware_serves_vc && reading)
        set_edx_eax(vm.cpu, calling_area_address);
    else if (index == EFER)
        return setting.intercepts_all_msrs ? intercept(next, VMEXIT_MSR) : handling::native;
    else
        throw broken_rule("MSR " + hex(index) + " is used, which this guest does not have");
    return handling::emulated;
}

// PVALIDATE and RMPADJUST take a page's virtual address in RAX, and fault on it as a read would.
handling amd_host::change_reverse_map(const instruction& next) {
    enforce(setting.has_snp(), "PVALIDATE or RMPADJUST is executed without SEV-SNP, where it is undefined");
    enforce(is_aligned(vm.cpu.rax, page_size) && low_half(vm.cpu.rcx) == 0, "an operand is not a 4 KiB page");
    const std::optional<translation> page = vm.walk_tables(vm.cpu.rax);
    if (!page) {
        vm.raise_page_fault(vm.cpu.rax);
        return handling::exception;
    }
    enforce(page->encrypted, "PVALIDATE or RMPADJUST names a page that is mapped unencrypted");
    if (next.kind == operation::pvalidate)
        pvalidate(page->physical);
    else
        rmpadjust(page->physical);
    return handling::emulated;
}

void amd_host::pvalidate(u64 page) {
    enforce(setting.kind != technology::snp_under_svsm, "PVALIDATE is executed outside VMPL 0");
    enforce(low_half(vm.cpu.rdx) <= 1, "PVALIDATE has a reserved bit set");
    pages.set_validated(page, low_half(vm.cpu.rdx));
    vm.cpu.rax = 0;
    vm.cpu.eflags &= ~carry_flag;
}

// Only the permissions of a less privileged level can be changed.
void amd_host::rmpadjust(u64 page) {
    enforce(pages.of(page) == page_state::usable, "RMPADJUST names a page that is not validated");
    enforce(field(vm.cpu.rdx, 63, 8) == 0, "RMPADJUST lets another VMPL at a page");
    const u64 own_vmpl = setting.kind == technology::snp_under_svsm ? vmpl_under_svsm : 0;
    vm.cpu.rax = field(vm.cpu.rdx, 7, 0) > own_vmpl ? 0 : FAIL_PERMISSION;
}

} // namespace korva::test
