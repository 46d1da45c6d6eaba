#include "setup/memory_probe.hpp"

#include "setup/bios.hpp"
#include "setup/main.hpp"

namespace korva::setup {
namespace {

constexpr u16 query_address_map = 0xe820;
constexpr u16 query_memory_size = 0xe801;
constexpr u16 query_extended_memory = 0x8800;

constexpr u32 address_map_signature = 0x534d4150; // "SMAP"

memory_map_entry address_map_reply;

u8 read_address_map() {
    bios_register_block request, reply;
    reset_bios_registers(&request);
    request.eax = query_address_map;
    request.ecx = sizeof address_map_reply;
    request.edx = address_map_signature;
    request.di = hw::segment_offset(&address_map_reply);

    u8 count = 0;
    do {
        hw::bios_interrupt_call(system_services, &request, &reply);
        if (reply.carry())
            break;
        // A BIOS that loses the signature half way cannot be trusted on what it said before.
        if (reply.eax != address_map_signature)
            return 0;
        setup_record.memory_map[count++] = address_map_reply;
        request.ebx = reply.ebx;
    } while (reply.ebx != 0 && count < memory_map_capacity);
    return count;
}

u32 read_kib_above_1_mib() {
    constexpr u32 kib_up_to_16_mib = 15 * 1024;
    const bios_register_block reply = call_bios(system_services, query_memory_size);
    const bool in_cx_and_dx = reply.cx != 0 || reply.dx != 0;
    const u32 low_kib = in_cx_and_dx ? reply.cx : reply.ax;
    const u32 high_blocks = in_cx_and_dx ? reply.dx : reply.bx;
    if (reply.carry() || low_kib > kib_up_to_16_mib)
        return 0;
    // What lies beyond a hole below 16 MiB does not count.
    return low_kib == kib_up_to_16_mib ? low_kib + high_blocks * 64 : low_kib;
}

} // namespace

void memory_probe() {
    setup_record.memory_map_count = read_address_map();
    setup_record.alternate_memory_kib = read_kib_above_1_mib();
    setup_record.display_info.extended_memory_kib = call_bios(system_services, query_extended_memory).ax;
}

} // namespace korva::setup
