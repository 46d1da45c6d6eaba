/*
 * Mixes the build text, the boot parameters and what the hardware offers into one 64-bit number.
 * The two memory areas are folded in word by word, the hardware values are XORed on top, and a
 * final multiplication spreads the bits. The interval timer is the last resort, read only when
 * there is neither a time stamp counter nor a hardware random number.
 */
#include "loader/entropy.hpp"

#include "runtime/boot_parameters.hpp"
#include "runtime/cpu_features.hpp"
#include "runtime/hardware.hpp"
#include "runtime/port_access.hpp"

#include <bit>

namespace korva {
namespace {

u64 fold(u64 value, const void* bytes, usize count) {
    // The rotation makes a word's place count, so two equal words do not simply cancel out. Each
    // step loads 8 bytes, so `count` has to be a multiple of 8; the banner's 192 bytes make 24
    // words.
    for (usize offset = 0; offset < count; offset += sizeof value)
        value = std::rotr(value, 7) ^ load_unaligned<u64>(static_cast<const u8*>(bytes) + offset);
    return value;
}

bool read_hardware_random(u64* value) {
    constexpr int attempts = 10;
    if (!cpu_feature_present(feature_rdrand))
        return false;
    // The instruction can fail for a moment when the generator has run dry, so one failure is not
    // final.
    for (int attempt = 0; attempt < attempts; ++attempt)
        if (hw::read_random(value))
            return true;
    return false;
}

// Counter 0 of the 8254, through its read-back command.
u16 read_interval_timer() {
    constexpr u16 control_port = 0x43;
    constexpr u16 counter_port = 0x40;
    constexpr u8 latch_count_and_status = 0xc2;
    constexpr u8 status_null_count = 0x40;

    // The UEFI road never fills the table.
    const auto read = port_access_table.read_byte ? port_access_table.read_byte : default_port_read_byte;
    const auto write = port_access_table.write_byte ? port_access_table.write_byte : default_port_write_byte;
    for (;;) {
        write(latch_count_and_status, control_port);
        const u8 status = read(counter_port);
        const u8 low = read(counter_port);
        const u8 high = read(counter_port);
        // A set flag means that the counter has not yet loaded its new count. All three latched
        // bytes are read before this test, or the next round would begin with leftovers.
        if (!(status & status_null_count))
            return static_cast<u16>(high << 8 | low);
    }
}

// A circular multiplication, which lets every input bit reach every output bit.
u64 diffuse(u64 value) {
    const __uint128_t product = static_cast<__uint128_t>(value) * 0x5d6008cbf3848dd3;
    return static_cast<u64>(product >> 64) + static_cast<u64>(product);
}

} // namespace

u64 boot_entropy_value(const char* /*purpose*/) {
    u64 value = fold(0, build_version_banner, banner_bytes_folded);
    value = fold(value, boot_parameters_pointer, sizeof(boot_parameters));

    u64 random;
    const bool have_random = read_hardware_random(&random);
    if (have_random)
        value ^= random;
    if (cpu_feature_present(feature_tsc))
        value ^= hw::read_time_stamp();
    else if (!have_random)
        value ^= read_interval_timer();
    return diffuse(value);
}

} // namespace korva
