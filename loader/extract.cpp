/*
 * Takes the protected-mode road from the loader's boot record to an unpacked kernel and returns
 * its entry address. The steps depend on their order: the record is cleaned up before its display
 * data is used, and the console is up before the checks that halt with a message. The root
 * pointer's address is stored before the placement is chosen, and the vectors stay until the last
 * step that may fault.
 */
#include "loader/extract.hpp"

#include "cc_guest/hooks.hpp"
#include "loader/acpi.hpp"
#include "loader/image_layout.hpp"
#include "loader/placement.hpp"
#include "loader/scratch_heap.hpp"
#include "loader/unpack.hpp"
#include "loader/vectors.hpp"
#include "runtime/command_line.hpp"
#include "runtime/console.hpp"
#include "runtime/hardware.hpp"
#include "runtime/port_access.hpp"
#include "runtime/report.hpp"

namespace korva {
namespace {

struct placement {
    u64 output;
    u64 virtual_base;
};

void note_memory_encryption_request(boot_parameters& record) {
    // The two positions are compared, so the later word wins when both are given. With neither
    // present they are equal and the bit stays as it is.
    if (boot_cmdline_word("mem_encrypt=on") > boot_cmdline_word("mem_encrypt=off"))
        record.header_copy.extended_load_options |= memory_encryption_requested_bit;
}

void set_up_early_console(const display_info& display) {
    const bool monochrome = display.display_mode == display_mode_monochrome;
    text_screen_memory = hw::low_memory(monochrome ? 0xb0000 : 0xb8000);
    crt_index_port = monochrome ? 0x3b4 : 0x3d4;

    // The defaults go in before the probe; installed after it, they would overwrite any port
    // routines that it had set.
    install_default_port_access();
    tdx_signature_probe();

    // The #VC handler emulates port I/O, but not the memory-mapped screen.
    if (!sev_es_active()) {
        text_screen_rows = display.text_rows;
        text_screen_columns = display.text_columns;
    }
    serial_console_from_cmdline();
}

placement choose_checked_placement(u64 output, u64 needed) {
    // Both values are only proposals. The call below may change them through the pointers, which
    // is why the checks come after it.
    placement where{output, link_base};
    choose_kernel_placement(address_of(compressed_payload), payload.sizes.compressed_payload_length, &where.output,
                            needed, &where.virtual_base);

    if (!is_aligned(where.output, large_page_size))
        halt_with_error("Destination physical address inappropriately aligned");
    if (!is_aligned(where.virtual_base, large_page_size))
        halt_with_error("Destination virtual address inappropriately aligned");
    // The limit is 64 TiB. The test uses the heap's start, so scratch_heap_set_bounds must have
    // run.
    if (scratch_heap.heap_start >= bit(46))
        halt_with_error("Destination address too large");
    if (where.virtual_base + needed > kernel_window_size)
        halt_with_error("Destination virtual address is beyond the kernel mapping area");
    return where;
}

void report_stray_nmis() {
    // Copied once, so that an NMI arriving meanwhile cannot make the test and the printed number
    // disagree.
    const u32 tally = stray_nmi_tally;
    if (tally == 0)
        return;
    early_print_text("Spurious early NMIs ignored: ");
    early_print_decimal(tally);
    early_print_text("\n");
}

} // namespace

u64 boot_extract_main(boot_parameters* record, u64 output) {
    boot_parameters_pointer = record;
    // A loader may pass this bit already set. Once cleared, it can only come from code that runs
    // later in this boot.
    record->header_copy.load_options &= ~placement_randomised_bit;
    note_memory_encryption_request(*record);
    sanitise_boot_parameters(*record);

    set_up_early_console(record->display_info);
    record->rsdp_address = locate_rsdp();
    scratch_heap_set_bounds();

    const u64 needed = payload.area_size();
    const placement where = choose_checked_placement(output, needed);
    // Must precede the unpacking, because a confidential guest may not write to memory that it has
    // not accepted.
    if (unaccepted_table_lookup())
        accept_range_via_bitmap(where.output, needed);
    const u64 entry_offset = unpack_kernel_image(where.output, where.virtual_base, halt_with_error);

    report_stray_nmis(); // while a print can still trap under SEV-ES
    // From here on page faults are no longer cured, so only arithmetic may follow.
    vectors_remove();
    return where.output + entry_offset;
}

} // namespace korva
