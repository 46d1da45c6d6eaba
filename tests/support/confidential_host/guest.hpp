// The virtual machine as the host sees it while it is stopped: its registers, its memory and its devices.
//
// QEMU knows nothing of encryption, so the RAM appears a second time at the address that the encryption bit makes.
// Both views show the same bytes, and it is for the model to check which one a page-table entry names.
#pragma once

#include "tests/support/confidential_host/rules.hpp"
#include "tests/support/emulation/gdb_stub.hpp"

#include <optional>

namespace korva::test {

constexpr u64 guest_ram_size = 128 * mib;

// A file in memory that QEMU inherits and the model maps.
class shared_ram {
public:
    shared_ram();
    shared_ram(const shared_ram&) = delete;
    ~shared_ram();

    arguments machine_options() const;
    std::span<u8> at(u64 address, u64 length) const;

private:
    int descriptor;
    u8* content;
};

struct translation {
    u64 physical;
    bool encrypted;
};

class guest {
public:
    explicit guest(const arguments& options);

    template <class T>
    T read(u64 physical) const {
        return load_unaligned<T>(ram.at(physical, sizeof(T)).data());
    }

    template <class T>
    void write(u64 physical, T value) {
        store_unaligned(ram.at(physical, sizeof value).data(), value);
    }

    bool in_long_mode() const;
    std::optional<translation> walk_tables(u64 address) const;
    // For an address that has to be mapped.
    translation translate(u64 address) const;
    // Every present entry of the page tables in force; level 1 maps 4 KiB.
    void for_each_table_entry(const std::function<void(u64& entry, unsigned level)>& visit) const;

    // Makes the second view of the RAM appear. PC firmware would move it, so it is for after that has run.
    void enable_encrypted_view();
    // For firmware that knows nothing of encryption: enables the view and sets the bit in every entry of its tables.
    void encrypt_firmware_mappings();

    // As a fault at the next instruction would.
    void raise_exception(unsigned vector, u32 error_code);
    void raise_page_fault(u64 unmapped_address);

    u32 read_port(u16 port, unsigned size);
    void write_port(u16 port, unsigned size, u32 value);

    shared_ram ram;
    emulator machine;
    gdb_stub debugger;
    processor_state cpu{};

private:
    unsigned paging_levels() const;
    void visit_table(u64 table, unsigned level, const std::function<void(u64&, unsigned)>& visit) const;
    u64 find_gate(unsigned vector, unsigned gate_size);
    void push(u64 value);
};

} // namespace korva::test
