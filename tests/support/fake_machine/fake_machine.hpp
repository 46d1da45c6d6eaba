// The machine behind runtime/hardware.hpp in host tests. A test sets its state, runs the image's code and looks at
// what happened.
#pragma once

#include "runtime/boot_data.hpp"
#include "runtime/hardware_confidential.hpp"

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::test {

struct port_write {
    u16 port;
    u16 value;

    bool operator==(const port_write&) const = default;
};

struct fake_uart {
    u8 line_control = 0;
    u16 divisor = 0;
    bool ever_ready = true;
    u64 status_reads = 0;
    std::string sent;
};

struct fake_machine {
    // By leaf; one that is not listed reads as zeros.
    std::map<u32, hw::cpuid_result> cpuid_leaves;
    u64 cpuid_count = 0;
    // Reading one that is not listed ends the test, as it would fault.
    std::map<u32, u64> msrs;
    u64 cr0 = 0, cr2 = 0, cr3 = 0, cr4 = 0, xcr0 = 1;
    bool interrupts_on = false;
    table_descriptor descriptor_table{0xffff, 0};
    table_descriptor interrupt_table{0xffff, 0};
    hw::x87_words x87{0, 0x037f};
    // One for each RDRAND; an empty one fails, and so does every attempt after the last.
    std::deque<std::optional<u64>> random_values;
    u64 time_stamp = 0;

    // By base port.
    std::map<u16, fake_uart> uarts{{0x3f8, {}}, {0x2f8, {}}, {0x2e8, {}}};
    // What each other port gives, read by read; after that, 0xff.
    std::map<u16, std::deque<u8>> port_reads;
    // Every write, to a UART or not.
    std::vector<port_write> port_writes;
    // These play a device with state. The first takes the place of `port_reads`.
    std::function<u8(u16 port)> on_port_read;
    std::function<void(port_write)> on_port_write;

    // Called after the register has changed.
    std::function<void()> on_cr3_write, on_interrupt_table_load;
    // Called after the fake trampoline has flipped CR4.LA57 and loaded CR3.
    std::function<void(u64 code)> on_level_switch;
    // Plays 32-bit firmware; a call without it ends the test.
    std::function<u32(u32 function, const std::array<u32, 8>& words)> on_firmware_call_32;

    // These play a confidential guest's host. An instruction without its function ends the test, as it would fault.
    std::function<void(hw::svsm_registers* registers_or_null)> on_vmgexit;
    std::function<hw::pvalidate_result(u64 page, bool validate)> on_pvalidate;
    std::function<u32(u64 page, u64 attributes)> on_rmpadjust;
    std::function<u64(u64 leaf, tdcall_registers& registers)> on_tdcall;
    // Takes the place of `cpuid_leaves`.
    std::function<hw::cpuid_result(u32 leaf, u32 subleaf)> on_cpuid;
    std::function<void(u64 address)> on_touch, on_cache_flush;
    std::vector<u64> tables_checked_for_encryption;

    // Set by the jump into the kernel, which then ends like a halt.
    u64 kernel_entry = 0, kernel_record = 0;
};

extern fake_machine machine;

// A machine just switched on, with the image just loaded: no RAM is added, and the first MiB is zero.
void reset_machine();

// Runs `code` and says whether it ended in a halt. A halt does not unwind, as on the machine.
[[nodiscard]] bool halts(const std::function<void()>& code);

// Zeroed RAM at that very address, until the next reset. It lies between 1 MiB and 1792 MiB, or above 16 TiB + 2 GiB;
// the rest belongs to the address sanitiser.
u8* add_ram(u64 address, u64 size);

// Zeroed memory below 4 GiB, until the next reset. It lies above 1792 MiB.
void* allocate_low(u64 size, u64 alignment = 16);

template <class T>
T& make_low(const T& value = {}) {
    return *new (allocate_low(sizeof(T))) T(value);
}

inline u64 new_page() {
    return address_of(allocate_low(page_size, page_size));
}

// An empty record, which `boot_parameters_pointer` names from now on.
boot_parameters& make_record();
void set_command_line(boot_parameters& record, std::string_view text);
void add_memory_range(boot_parameters& record, u64 start, u64 length,
                      address_range type = address_range::AddressRangeMemory);

template <class Payload>
boot_data_node& add_node(boot_parameters& record, u32 type, const Payload& payload) {
    auto* node = new (allocate_low(sizeof(boot_data_node) + sizeof payload)) boot_data_node{0, type, sizeof payload};
    node->payload<Payload>() = payload;
    append_node(record, node);
    return *node;
}

// Makes the first UART the early console; `console_text` is what has been printed, without carriage returns.
void attach_console();
std::string console_text();

} // namespace korva::test
