// A loader for the image's 32-bit and 64-bit entries. It lays guest memory out from the host; a ROM of our own, in the
// firmware's place, then only sets the processor's mode and jumps.
#pragma once

#include "runtime/boot_data.hpp"
#include "tests/support/emulation/programs.hpp"

#include <map>

namespace korva::test {

// What the ROM finds at `launch_block_address`.
struct launch_block {
    u64 entry;
    u64 record;
    u32 cr3; // 0: stay in 32-bit mode
    u32 cr4;
};
constexpr u64 launch_block_address = 0x500;

enum class entry_mode { protected_32, long_4_levels, long_5_levels };

class direct_loader {
public:
    // The machine has `low_ram` bytes from address 0 and `high_ram` from 4 GiB, and the record's map says so.
    explicit direct_loader(const path& image_file = built_file("korva.img"), u64 low_ram = 128 * mib, u64 high_ram = 0);

    void place(u64 address, std::span<const u8> content);
    void place_initrd(u64 address, std::span<const u8> content);
    // Adds it at the head of the chain.
    void place_node(u64 address, u32 type, std::span<const u8> payload);

    // Where the image copies itself to.
    u64 copy_address() const;

    // For QEMU: the ROM and everything in memory; with `machine_options`, the RAM and the processor too.
    arguments loading_options() const;
    arguments machine_options(const std::string& cpu = "max") const;

    entry_mode entry = entry_mode::protected_32;
    u64 image_address = mib;
    u64 record_address = 0x10000;
    u64 command_line_address = 0x20000;
    std::string command_line = "earlyprintk=serial";
    // A 64-bit loader's page tables map the first MiB, the image with its zeroed data, the working area, the record,
    // the command line and themselves, and nothing else. Here they lie apart from all the rest, so that an image that
    // reads them through another of those mappings fails. The ROM loads CR3 in 32-bit mode, so they lie below 4 GiB.
    u32 page_tables_address = 8 * mib;
    // Set in every entry of those page tables.
    u64 page_table_bits = 0;
    boot_parameters record{};
    // The protected-mode image. What follows it in memory, and where its copy goes, is filled with rubbish.
    bytes image;

private:
    u64 output_address() const;
    bytes page_tables() const;

    u64 low_ram_size, high_ram_size, image_memory_size;
    std::map<u64, bytes> placed;
};

} // namespace korva::test
