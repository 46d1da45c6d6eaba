/*
 * Replaces the hardware operations of `korva::hw`, so that code for a bare machine runs in a host
 * process. They work on the fields of the global `machine` or call hooks that a test has set
 * there, and several abort with the console's text when the test has provided nothing to answer
 * them. Memory is real and mapped at the very addresses the code uses, except for the first MiB.
 * Code that ends in a halt has to run inside `halts`, to which `halt_forever` jumps back.
 * `reset_machine` returns all this to its initial state.
 */
#include "tests/support/fake_machine/fake_machine.hpp"

#include "runtime/port_access.hpp"
#include "runtime/serial_port.hpp"
#include "tests/support/fake_machine/fake_image.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <sys/mman.h>
#include <utility>

namespace korva::test {

fake_machine machine;

namespace {

// From 1.75 to 1.875 GiB, so that addresses from `allocate_low` fit into 32 bits.
constexpr u64 arena_start = 1792 * mib;
constexpr u64 arena_size = 128 * mib;

// Linux normally refuses to map address 0, so `low_memory` redirects the first MiB to this array.
alignas(page_size) u8 first_mib[mib];
std::vector<std::span<u8>> added_ram;
u64 arena_used;
// Where a halt continues; null while no `halts` is running.
std::jmp_buf* halt_target;

[[noreturn]] void fail(const char* what, u64 value) {
    std::fprintf(stderr, "fake machine: %s %#lx\nconsole: %s\n", what, value, console_text().c_str());
    std::abort();
}

fake_uart* uart_at(u16 port) {
    // A UART occupies eight ports: 0x3fd belongs to the one at 0x3f8.
    const auto found = machine.uarts.find(port & ~7);
    return found == machine.uarts.end() ? nullptr : &found->second;
}

u8 read_uart(fake_uart& uart, unsigned offset) {
    // Bit 7 of the line control register puts the divisor's two bytes in place of the registers at
    // offsets 0 and 1.
    if ((uart.line_control & 0x80) && offset < 2)
        return u8(uart.divisor >> 8 * offset);
    if (offset == 5) {
        ++uart.status_reads;
        // 0x60 reports an empty transmitter. With 0 the sender keeps waiting, and `status_reads`
        // shows how often it asked.
        return uart.ever_ready ? 0x60 : 0;
    }
    return offset == 3 ? uart.line_control : 0;
}

void write_uart(fake_uart& uart, unsigned offset, u8 value) {
    // Replaces one byte and keeps the other: with 0x0001 in the divisor, writing 2 at offset 1
    // gives 0x0201.
    if ((uart.line_control & 0x80) && offset < 2)
        uart.divisor = u16((uart.divisor & (0xff00 >> 8 * offset)) | value << 8 * offset);
    else if (offset == 0)
        uart.sent += char(value);
    else if (offset == 3)
        uart.line_control = value;
}

} // namespace

void reset_machine() {
    machine = {};
    std::memset(first_mib, 0, sizeof first_mib);
    // `add_ram` does not replace a mapping, so the addresses must be free before the next test
    // uses them.
    for (const std::span<u8> ram : added_ram)
        munmap(ram.data(), ram.size());
    added_ram.clear();
    // The arena was among the ranges just unmapped; zero makes `allocate_low` map it again.
    arena_used = 0;
    restore_image_variables();
}

bool halts(const std::function<void()>& code) {
    std::jmp_buf target;
    // Calls may be nested, so the outer target is put back on both ways out. `outer` does not
    // change after `setjmp` and therefore keeps its value across the jump.
    std::jmp_buf* const outer = halt_target;
    halt_target = &target;
    if (setjmp(target) != 0) {
        halt_target = outer;
        return true;
    }
    code();
    halt_target = outer;
    return false;
}

u8* add_ram(u64 address, u64 size) {
    // MAP_FIXED_NOREPLACE fails where something is mapped already. Kernels that don't know the
    // flag may choose another address, which the comparison catches as well.
    if (mmap(pointer_at(address), size, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0) != pointer_at(address))
        fail("cannot add RAM at", address);
    added_ram.emplace_back(pointer_at(address), size);
    return pointer_at(address);
}

void* allocate_low(u64 size, u64 alignment) {
    if (arena_used == 0)
        add_ram(arena_start, arena_size);
    const u64 offset = align_up(arena_used, alignment);
    // The extra byte keeps even empty blocks apart and `arena_used` above zero, so that the arena
    // is mapped once. Two blocks of 16 bytes, aligned to 16, get the offsets 0 and 32.
    arena_used = offset + size + 1;
    if (arena_used > arena_size)
        fail("no low memory left for", size);
    return pointer_at(arena_start + offset);
}

boot_parameters& make_record() {
    boot_parameters_pointer = &make_low<boot_parameters>();
    return *boot_parameters_pointer;
}

void set_command_line(boot_parameters& record, std::string_view text) {
    auto* copy = static_cast<char*>(allocate_low(text.size() + 1));
    // `copy` adds no terminator; the byte after the text is zero because the arena is freshly
    // mapped and never reused before it is unmapped.
    text.copy(copy, text.size());
    record.header_copy.command_line_address_low = low_half(address_of(copy));
}

void add_memory_range(boot_parameters& record, u64 start, u64 length, address_range type) {
    record.memory_map[record.memory_map_count++] = {start, length, type};
}

void attach_console() {
    install_default_port_access();
    serial_console_port = 0x3f8;
}

std::string console_text() {
    // Where there is no such UART, the indexing adds one, with nothing sent.
    std::string text = machine.uarts[0x3f8].sent;
    std::erase(text, '\r');
    return text;
}

} // namespace korva::test

namespace korva::hw {

using test::machine;

cpuid_result cpuid(u32 leaf, u32 subleaf) {
    ++machine.cpuid_count;
    // The hook takes precedence over the table and alone sees the subleaf. A leaf missing from the
    // table reads as zeros.
    if (machine.on_cpuid)
        return machine.on_cpuid(leaf, subleaf);
    const auto found = machine.cpuid_leaves.find(leaf);
    return found == machine.cpuid_leaves.end() ? cpuid_result{} : found->second;
}

u64 read_msr(u32 index) {
    if (!machine.msrs.contains(index))
        test::fail("read of the missing MSR", index);
    return machine.msrs[index];
}

void write_msr(u32 index, u64 value) {
    // Also creates the register, so that a later read of it succeeds.
    machine.msrs[index] = value;
}

usize read_cr0() {
    return machine.cr0;
}

void write_cr0(usize value) {
    machine.cr0 = value;
}

u8 in_byte(u16 port) {
    // A UART answers first, then the hook, then the values queued for the port. 0xff is what a
    // port without a device gives.
    if (test::fake_uart* uart = test::uart_at(port))
        return test::read_uart(*uart, port & 7);
    if (machine.on_port_read)
        return machine.on_port_read(port);
    std::deque<u8>& values = machine.port_reads[port];
    if (values.empty())
        return 0xff;
    const u8 value = values.front();
    values.pop_front();
    return value;
}

void out_byte(u8 value, u16 port) {
    // Records the write and calls the hook before the UART sees the byte. A direct `out_word` does
    // not reach the UART.
    out_word(value, port);
    if (test::fake_uart* uart = test::uart_at(port))
        test::write_uart(*uart, port & 7, value);
}

void out_word(u16 value, u16 port) {
    machine.port_writes.push_back({port, value});
    if (machine.on_port_write)
        machine.on_port_write({port, value});
}

x87_words probe_x87() {
    return machine.x87;
}

void pause() {}

void halt_forever() {
    if (!test::halt_target)
        test::fail("unexpected halt, called from", address_of(__builtin_return_address(0)));
    // Makes `setjmp` in `halts` return a second time, now with 1.
    std::longjmp(*test::halt_target, 1);
}

u64 read_cr2() {
    return machine.cr2;
}

u64 read_cr3() {
    return machine.cr3;
}

void write_cr3(u64 value) {
    // Stored first, so that the hook finds the new value.
    machine.cr3 = value;
    if (machine.on_cr3_write)
        machine.on_cr3_write();
}

u64 read_cr4() {
    return machine.cr4;
}

void load_descriptor_table(const table_descriptor& descriptor) {
    machine.descriptor_table = descriptor;
}

void load_interrupt_table(const table_descriptor& descriptor) {
    machine.interrupt_table = descriptor;
    if (machine.on_interrupt_table_load)
        machine.on_interrupt_table_load();
}

bool read_random(u64* value) {
    // An empty queue fails and leaves `*value` alone; a queued nullopt is a single failed attempt,
    // which sets it to 0.
    if (machine.random_values.empty())
        return false;
    const std::optional<u64> next = machine.random_values.front();
    machine.random_values.pop_front();
    *value = next.value_or(0);
    return next.has_value();
}

u64 read_time_stamp() {
    return machine.time_stamp;
}

u8* low_memory(u32 address) {
    return test::first_mib + address;
}

void call_level_switch(u64 code, u64 top_table) {
    // Toggles the bit, so the same call serves for switching to five levels of page tables and
    // back to four.
    machine.cr4 ^= cr4_la57;
    machine.cr3 = top_table;
    if (machine.on_level_switch)
        machine.on_level_switch(code);
}

u32 call_firmware_32(u32 function, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6, u32 a7, u32 a8) {
    if (!machine.on_firmware_call_32)
        test::fail("no 32-bit firmware for the call of", function);
    return machine.on_firmware_call_32(function, {a1, a2, a3, a4, a5, a6, a7, a8});
}

void enter_kernel(u64 entry, u64 record) {
    machine.kernel_entry = entry;
    machine.kernel_record = record;
    // Makes entering the kernel end in `halts`, after which a test can examine the two values
    // stored above.
    halt_forever();
}

u64 read_xcr0() {
    // On a processor, XGETBV is an invalid opcode while CR4.OSXSAVE is clear.
    if (!(machine.cr4 & cr4_osxsave))
        test::fail("XGETBV with CR4 =", machine.cr4);
    return machine.xcr0;
}

bool disable_interrupts() {
    // Returns whether interrupts were on, so that a caller can restore that state.
    return std::exchange(machine.interrupts_on, false);
}

void enable_interrupts() {
    machine.interrupts_on = true;
}

void touch_byte(u64 address) {
    if (machine.on_touch)
        machine.on_touch(address);
}

void flush_page_from_caches(u64 page) {
    if (machine.on_cache_flush)
        machine.on_cache_flush(page);
}

void expect_same_view_through(u64 top_table, u64* /*scratch*/) {
    machine.tables_checked_for_encryption.push_back(top_table);
}

void vmgexit() {
    // A null pointer tells the hook that this exit carries no registers for an SVSM.
    vmgexit_to_svsm(nullptr);
}

void vmgexit_to_svsm(svsm_registers* registers) {
    if (!machine.on_vmgexit)
        test::fail("VMGEXIT without a hypervisor, called from", address_of(__builtin_return_address(0)));
    machine.on_vmgexit(registers);
}

pvalidate_result pvalidate(u64 page, bool validate) {
    if (!machine.on_pvalidate)
        test::fail("PVALIDATE is undefined here, for page", page);
    return machine.on_pvalidate(page, validate);
}

u32 rmpadjust(u64 page, u64 attributes) {
    if (!machine.on_rmpadjust)
        test::fail("RMPADJUST is undefined here, for page", page);
    return machine.on_rmpadjust(page, attributes);
}

u64 tdvmcall_gate(u64 leaf, tdcall_registers* registers) {
    if (!machine.on_tdcall)
        test::fail("TDCALL without a TDX module, for leaf", leaf);
    return machine.on_tdcall(leaf, *registers);
}

u64 tdcall_gate(u64 leaf, const tdcall_registers* registers) {
    // The hook may change its registers, and these are const, so it gets a copy whose changes are
    // dropped.
    tdcall_registers copy = *registers;
    return tdvmcall_gate(leaf, &copy);
}

} // namespace korva::hw
