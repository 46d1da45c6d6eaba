/*
 * Starts QEMU stopped over RAM that this process maps too, and does by hand what a processor would
 * do there: walking page tables and delivering exceptions. Memory is read and changed through the
 * shared mapping, while port accesses and the search for the interrupt table go through QEMU's
 * monitor. Registers are worked on in `cpu`, a copy: the caller reads it anew after a stop and
 * writes it back before the guest goes on. The page walks take CR3, CR4 and EFER from that copy,
 * so a stale one leads them astray.
 */
#include "tests/support/confidential_host/guest.hpp"

#include "tests/support/confidential_host/cpuid_leaves.hpp"

#include <sstream>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace korva::test {
namespace {

constexpr unsigned view_device_slot = 16;

constexpr bool is_present(u64 entry) {
    return entry & bit(0);
}

// Above level 1, bit 7 marks a large page. In a level 1 entry it means something else, so the
// level is asked first.
constexpr bool is_leaf(u64 entry, unsigned level) {
    return level == 1 || (entry & bit(7));
}

// Drops the flags below bit 12 and the encryption bit with everything above it, so an entry leads
// to the same RAM whether or not it is marked encrypted.
constexpr u64 frame_of(u64 entry) {
    return field(entry, encryption_bit_position - 1, 12) << 12;
}

std::string port_command(const char* verb, u16 port, unsigned size) {
    return verb + std::string(size == 1 ? " /b " : size == 2 ? " /h " : " /w ") + hex(port);
}

} // namespace

// Without a close-on-exec flag the descriptor stays open in QEMU, which opens the file through its
// own /proc/self/fd.
shared_ram::shared_ram() : descriptor(memfd_create("guest RAM", 0)) {
    if (ftruncate(descriptor, guest_ram_size) != 0)
        throw std::runtime_error("cannot make the guest's RAM");
    content = static_cast<u8*>(mmap(nullptr, guest_ram_size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0));
    if (content == MAP_FAILED)
        throw std::runtime_error("cannot map the guest's RAM");
}

shared_ram::~shared_ram() {
    munmap(content, guest_ram_size);
    close(descriptor);
}

// The second view is the memory window of a PCI device, which unlike a memory module can be kept from the firmware.
// The CPUID leaf with the address width is hidden, since OVMF would run out of memory mapping that much.
arguments shared_ram::machine_options() const {
    const std::string backend = "memory-backend-file,share=on,size=" + std::to_string(guest_ram_size) +
                                ",mem-path=/proc/self/fd/" + std::to_string(descriptor);
    return {"-machine", "memory-backend=ram",
            "-cpu",     "max,phys-bits=52,xlevel=0x80000007",
            "-m",       std::to_string(guest_ram_size / mib),
            "-object",  backend + ",id=ram",
            "-object",  backend + ",id=view",
            "-device",  "ivshmem-plain,memdev=view,addr=" + hex(view_device_slot)};
}

std::span<u8> shared_ram::at(u64 address, u64 length) const {
    // The length is compared with what is left after `address`, since a sum of the two could wrap
    // around. Of 128 MiB, 0x1000 bytes at 0x7fff000 pass, and one byte more throws.
    if (address > guest_ram_size || length > guest_ram_size - address)
        throw broken_rule("there is no RAM at " + hex(address));
    return {content + address, length};
}

// Members are built in the order of their declaration: the RAM file has to exist before QEMU
// starts with it, and -S holds the guest until its first registers are read.
guest::guest(const arguments& options)
    : machine(options + ram.machine_options() + arguments{"-S"}), debugger(machine.debugger()),
      cpu(debugger.read_registers()) {}

void guest::enable_encrypted_view() {
    const auto configure = [this](u32 offset, u32 value) {
        // Bit 31 enables the access and the slot starts at bit 11: slot 16 with offset 0x04 makes
        // 0x80008004.
        write_port(0xcf8, 4, bit(31) | view_device_slot << 11 | offset);
        write_port(0xcfc, 4, value);
    };
    constexpr u32 command = 0x04, memory_enabled = bit(1), window_low = 0x18, window_high = 0x1c;
    // The window gets its address before the command register lets the device answer there.
    configure(window_high, high_half(encryption_bit));
    configure(window_low, 0);
    configure(command, memory_enabled);
}

void guest::encrypt_firmware_mappings() {
    enable_encrypted_view();
    for_each_table_entry([](u64& entry, unsigned) { entry |= encryption_bit; });
}

bool guest::in_long_mode() const {
    return cpu.efer & bit(10);
}

unsigned guest::paging_levels() const {
    return cpu.cr4 & bit(12) ? 5 : 4;
}

// Without paging every access is an encrypted one.
std::optional<translation> guest::walk_tables(u64 address) const {
    if (!in_long_mode())
        return translation{address, true};
    u64 entry = cpu.cr3;
    for (unsigned level = paging_levels();; --level) {
        // Level 1 gives 12, level 2 gives 21 and level 3 gives 30; the nine address bits from
        // there on are the index of an 8-byte entry.
        const unsigned shift = 3 + 9 * level;
        entry = read<u64>(frame_of(entry) + 8 * field(address, shift + 8, shift));
        if (!is_present(entry))
            return {};
        // Bit 12 of a large page's entry is an attribute and not part of the address, hence the
        // rounding. A level 2 leaf takes the low 21 bits from `address`.
        if (is_leaf(entry, level))
            return translation{align_down(frame_of(entry), bit(shift)) + address % bit(shift),
                               (entry & encryption_bit) != 0};
    }
}

translation guest::translate(u64 address) const {
    if (const std::optional<translation> found = walk_tables(address))
        return *found;
    throw broken_rule(hex(address) + " is not mapped");
}

// The visitor gets the entry in RAM itself, and the walk goes on with whatever it leaves there.
// Setting the encryption bit does not change the path, because frame_of() drops it. A table that
// two entries point to is visited twice.
void guest::visit_table(u64 table, unsigned level, const std::function<void(u64&, unsigned)>& visit) const {
    for (u64& entry : std::span(reinterpret_cast<u64*>(ram.at(table, page_size).data()), 512)) {
        if (!is_present(entry))
            continue;
        visit(entry, level);
        if (!is_leaf(entry, level))
            visit_table(frame_of(entry), level - 1, visit);
    }
}

void guest::for_each_table_entry(const std::function<void(u64&, unsigned)>& visit) const {
    visit_table(frame_of(cpu.cr3), paging_levels(), visit);
}

u64 guest::find_gate(unsigned vector, unsigned gate_size) {
    const std::string registers = debugger.monitor("info registers");
    u64 base = 0, limit = 0;
    std::istringstream(registers.substr(registers.find("IDT=") + 4)) >> std::hex >> base >> limit;
    // The limit is the offset of the table's last byte: vector 14 with 16-byte gates needs at
    // least 239.
    enforce((vector + 1) * gate_size - 1 <= limit, "an exception lies beyond the interrupt table");
    return translate(base + vector * gate_size).physical;
}

void guest::push(u64 value) {
    const unsigned size = in_long_mode() ? 8 : 4;
    cpu.rsp -= size;
    const translation slot = translate(cpu.rsp);
    enforce(slot.encrypted, "the stack is mapped without the encryption bit");
    std::memcpy(ram.at(slot.physical, size).data(), &value, size);
}

// AMD64 Architecture Programmer's Manual, volume 2, 8.7 and 8.9.
void guest::raise_exception(unsigned vector, u32 error_code) {
    constexpr u64 present_interrupt_gate = 0x8e00, present_trap_gate = 0x8f00;
    constexpr u32 interrupts_enabled = bit(9);
    const u64 slot = find_gate(vector, in_long_mode() ? 16 : 8);
    const u64 gate = read<u64>(slot);
    // In long mode these bits include the number of an interrupt stack, so the comparison below
    // also demands that there is none and the current stack is kept.
    const u64 type = field(gate, 47, 32);
    enforce(type == present_interrupt_gate || type == present_trap_gate, "an exception has no gate");
    enforce(field(gate, 31, 16) == cpu.cs, "a gate names another code segment than the one in use");

    if (in_long_mode()) {
        // Long mode aligns the stack and saves SS and RSP even when the privilege stays the same;
        // 32-bit mode does neither. From RSP 0x7ff8 the frame starts at 0x7ff0 and, after six
        // values of 8 bytes, ends at 0x7fc0.
        const u64 interrupted_stack = std::exchange(cpu.rsp, align_down(cpu.rsp, 16));
        push(cpu.ss);
        push(interrupted_stack);
    }
    push(cpu.eflags);
    push(cpu.cs);
    push(cpu.rip);
    push(error_code);
    cpu.rip = join_halves(in_long_mode() ? read<u32>(slot + 8) : 0, field(gate, 63, 48) << 16 | field(gate, 15, 0));
    // The old flags are already on the stack, so returning from the handler restores the interrupt
    // state.
    if (type == present_interrupt_gate)
        cpu.eflags &= ~interrupts_enabled;
}

void guest::raise_page_fault(u64 unmapped_address) {
    constexpr unsigned page_fault_vector = 14;
    debugger.write_register(gdb_register::cr2, unmapped_address);
    // Error code 0 stands for a supervisor's read of a page that is not present. CR2 has gone
    // straight to the processor, while the other changes wait in `cpu`.
    raise_exception(page_fault_vector, 0);
}

u32 guest::read_port(u16 port, unsigned size) {
    const std::string answer = debugger.monitor(port_command("i", port, size));
    return std::stoul(answer.substr(answer.find('=') + 1), nullptr, 16);
}

void guest::write_port(u16 port, unsigned size, u32 value) {
    debugger.monitor(port_command("o", port, size) + " " + hex(value));
}

} // namespace korva::test
