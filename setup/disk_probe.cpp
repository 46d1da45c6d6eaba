#include "setup/disk_probe.hpp"

#include "runtime/strings.hpp"
#include "setup/bios.hpp"
#include "setup/command_line.hpp"
#include "setup/console.hpp"
#include "setup/heap.hpp"
#include "setup/image_headers.hpp"
#include "setup/main.hpp"
#include "setup/memory.hpp"

namespace korva::setup {
namespace {

constexpr u8 first_hard_disk = 0x80;

constexpr u16 read_one_sector = 0x0201;
constexpr u16 get_legacy_geometry = 0x0800;
constexpr u16 check_extensions = 0x4100;
constexpr u16 get_drive_parameters = 0x4800;

constexpr u16 extensions_question = 0x55aa;
constexpr u16 extensions_answer = 0xaa55;
constexpr unsigned bytes_per_sector_offset = 0x18; // in the drive parameters

struct [[gnu::packed]] master_boot_record {
    u8 code[0x1b8];
    u32 disk_signature;
    u8 partitions[0x42];
    u16 boot_sector_signature;
};
static_assert(sizeof(master_boot_record) == sector_size);

enum class probe_depth { none, without_signatures, full };

probe_depth depth_from_options() {
    char value[8];
    if (setup_option_value("edd", value, sizeof value) <= 0)
        return probe_depth::full;
    if (strcmp(value, "skipmbr") == 0 || strcmp(value, "skip") == 0)
        return probe_depth::without_signatures;
    return strcmp(value, "off") == 0 ? probe_depth::none : probe_depth::full;
}

void start_request(bios_register_block* block, u16 function, u8 drive) {
    reset_bios_registers(block);
    block->ax = function;
    block->dl = drive;
}

// False for a drive without the extensions.
bool describe_drive(u8 drive, disk_record* disk) {
    bios_register_block block;
    start_request(&block, check_extensions, drive);
    block.bx = extensions_question;
    call_bios(disk_services, &block);
    if (block.carry() || block.bx != extensions_answer)
        return false;
    disk->drive_number = drive;
    disk->extension_version = block.ah;
    disk->extension_support_bits = block.cx;

    store_unaligned<u16>(disk->drive_parameters, sizeof disk->drive_parameters);
    start_request(&block, get_drive_parameters, drive);
    block.si = hw::segment_offset(disk->drive_parameters);
    call_bios(disk_services, &block);

    start_request(&block, get_legacy_geometry, drive);
    block.es = 0; // some BIOSes fail unless ES:DI is null
    call_bios(disk_services, &block);
    if (!block.carry()) {
        disk->chs_max_cylinder = static_cast<u16>((block.cl & 0xc0) << 2 | block.ch);
        disk->chs_max_head = block.dh;
        disk->chs_sectors_per_track = block.cl & 0x3f;
    }
    return true;
}

// Its offset, or 0 when there is no room. The heap's end bounds it, not the loader's word: only the heap's end is kept
// below the stack, and without the word the heap is empty. Aligned to its size, the buffer cannot cross one of DMA's
// 64 KiB boundaries.
u32 place_sector_buffer(u32 size) {
    const u32 segment_start = linear_address(hw::read_ds(), 0);
    const u32 buffer = low_half(align_up(segment_start + setup_heap_start, size)) - segment_start;
    return buffer + size <= setup_heap_end ? buffer : 0;
}

void read_signature(u8 drive, u32 bytes_per_sector) {
    const u32 buffer = place_sector_buffer(bytes_per_sector);
    if (buffer == 0)
        return;
    auto* sector = in_setup_segment<master_boot_record>(buffer);
    memset(sector, 0, bytes_per_sector);

    bios_register_block block;
    start_request(&block, read_one_sector, drive);
    block.cx = 1; // cylinder 0, sector 1
    block.bx = static_cast<u16>(buffer);
    call_bios(disk_services, &block);
    if (block.carry())
        return;
    setup_record.disk_signatures[drive - first_hard_disk] = sector->disk_signature;
    if (sector->boot_sector_signature == boot_signature)
        setup_record.disk_signature_count = drive - first_hard_disk + 1;
}

void probe_drive(u8 drive, probe_depth depth) {
    disk_record disk{};
    if (describe_drive(drive, &disk) && setup_record.disk_record_count < disk_record_capacity)
        setup_record.disk_records[setup_record.disk_record_count++] = disk;
    const u32 reported_size = load_unaligned<u16>(disk.drive_parameters + bytes_per_sector_offset);
    const u32 bytes_per_sector = reported_size != 0 ? reported_size : sector_size;
    // The signatures lie near the end of a 512-byte record, which a smaller sector would leave past the buffer.
    if (depth == probe_depth::full && bytes_per_sector >= sizeof(master_boot_record))
        read_signature(drive, bytes_per_sector);
}

} // namespace

void edd_probe() {
    const probe_depth depth = depth_from_options();
    if (depth == probe_depth::none)
        return;

    // Some BIOSes hang here, so the way round is on the screen first.
    const bool announced = setup_option_flag("quiet") == 0;
    if (announced)
        console_put_string("Probing EDD (edd=off to disable)... ");
    for (unsigned index = 0; index < disk_signature_capacity; ++index)
        probe_drive(static_cast<u8>(first_hard_disk + index), depth);
    if (announced)
        console_put_string("ok\n");
}

} // namespace korva::setup
