#include "tests/support/confidential_host/host.hpp"

#include "tests/support/confidential_host/amd_host.hpp"
#include "tests/support/confidential_host/firmware_tables.hpp"
#include "tests/support/confidential_host/tdx_host.hpp"

#include <algorithm>
#include <utility>

namespace korva::test {
namespace {

constexpr u64 lowest_kernel_address = 16 * mib;
constexpr u64 video_memory_start = 0xa0000, video_memory_end = 0xc0000;
// Offsets in the boot record.
constexpr u64 system_table_low = 0x1c4, system_table_high = 0x1d8;

kernel_entry find_kernel_entry() {
    const tools::elf_file kernel(read_file(built_file("demo_kernel/demo_kernel.elf")));
    const elf::program_header& text = kernel.segments.front();
    const u64 offset = kernel.header.e_entry - text.p_paddr;
    const std::span<const u8> code = kernel.range(text.p_offset + offset, 8);
    return {offset, {code.begin(), code.end()}};
}

} // namespace

confidential_host::confidential_host(const platform& chosen, const arguments& options)
    : setting(chosen), vm(options), kernel(find_kernel_entry()) {
    if (setting.kind == technology::tdx)
        vendor = std::make_unique<tdx_host>(setting, vm, pages, log);
    else
        vendor = std::make_unique<amd_host>(setting, vm, pages, log);
}

void confidential_host::watch_image(u64 address) {
    for (const u64 offset : code.sensitive_offsets())
        vm.debugger.add_breakpoint(address + offset);
    // The paging-level switch runs a copy of its code below 1 MiB; this routine calls it with the copy's address.
    const u64 call = address + code.offset_of("call_level_switch");
    calls_of_copied_code.insert(call);
    vm.debugger.add_breakpoint(call);
    if (std::exchange(watching_for_kernel, true))
        return;

    // The kernel's place is random, so every possible one gets a breakpoint.
    for (u64 base = lowest_kernel_address; base < guest_ram_size; base += large_page_size)
        vm.debugger.add_breakpoint(base + kernel.offset);
    // A device's memory would raise a #VC that the image does not serve.
    if (setting.has_encrypted_state())
        pages.forbid(video_memory_start, video_memory_end);
}

outcome confidential_host::run(std::optional<u64> address) {
    if (address)
        vm.debugger.add_breakpoint(*address);
    try {
        std::optional<outcome> end;
        while (!end)
            end = advance(address);
        if (address)
            vm.debugger.remove_breakpoint(*address);
        return *end;
    } catch (const broken_rule& fault) {
        throw broken_rule(fault.what() + (", at RIP " + hex(vm.cpu.rip)));
    }
}

// Runs to the next stop and deals with the instruction there.
std::optional<outcome> confidential_host::advance(std::optional<u64> address) {
    look_at_stop(vm.debugger.resume());
    if (vm.cpu.rip == address)
        return outcome::address_reached;
    if (calls_of_copied_code.contains(vm.cpu.rip))
        watch_copied_code(vm.cpu.rdi);
    if (at_kernel_entry()) {
        check_hand_over();
        return outcome::kernel_entered;
    }

    const instruction next = decode(vm.ram.at(vm.translate(vm.cpu.rip).physical, longest_instruction));
    if (next.kind == operation::hlt)
        return outcome::halted;
    // The model resumes a guest that has asked for its end, as a hostile host would.
    enforce(!log.termination, "the guest goes on after its termination request");

    const handling done = vendor->handle(next);
    if (done == handling::emulated)
        vm.cpu.rip += next.length;
    if (done == handling::native)
        look_at_stop(vm.debugger.step());
    else
        vm.debugger.write_registers(vm.cpu);
    return {};
}

// The code is assembly for either mode, and the rest of its page is the copier's: every byte is tried.
void confidential_host::watch_copied_code(u64 address) {
    const std::span<const u8> copy = vm.ram.at(address, align_up(address + 1, page_size) - address);
    for (u64 at = 0; at < copy.size(); ++at)
        if (decode(copy.subspan(at)).kind != operation::other)
            vm.debugger.add_breakpoint(address + at);
}

void confidential_host::look_at_stop(stop_reason reason) {
    vm.cpu = vm.debugger.read_registers();
    enforce(reason != stop_reason::watchpoint, "memory is touched that is not accepted or is a device's");
}

// Firmware may happen to have code at one of the possible places.
bool confidential_host::at_kernel_entry() const {
    return vm.cpu.rip % large_page_size == kernel.offset &&
           std::ranges::equal(vm.ram.at(vm.cpu.rip, kernel.first_bytes.size()), kernel.first_bytes);
}

void confidential_host::check_hand_over() const {
    enforce(!log.termination, "the kernel is entered after a termination request");

    const u64 system_table =
        join_halves(vm.read<u32>(vm.cpu.rsi + system_table_high), vm.read<u32>(vm.cpu.rsi + system_table_low));
    const unaccepted_table table = system_table != 0 ? read_unaccepted_table(vm, system_table) : unaccepted_table{};
    for (u64 page = 0; page < guest_ram_size; page += page_size) {
        const page_state state = pages.of(page);
        enforce(state != page_state::shared, "a page is still shared at the hand-over");
        enforce(state != page_state::unvalidated, "a private page is not validated at the hand-over");
        enforce(state != page_state::unaccepted || table.marks(page), "an unaccepted page is not marked in the table");
        enforce(state != page_state::usable || !table.marks(page), "an accepted page is still marked in the table");
    }

    // The processor reads page tables as encrypted whatever the entry above them says, and the entry that puts a fifth
    // level over four relies on that.
    vm.for_each_table_entry([this](u64 entry, unsigned level) {
        if (setting.has_encryption_bit())
            enforce((entry & encryption_bit) || level == 5, "a page-table entry lacks the encryption bit");
        else
            enforce(!(entry & encryption_bit), "a page-table entry has the encryption bit or TDX's shared bit");
    });
    vendor->check_hand_over();
}

kernel_report confidential_host::let_kernel_report() {
    vm.debugger.detach();
    return vm.machine.wait_for_report();
}

} // namespace korva::test
