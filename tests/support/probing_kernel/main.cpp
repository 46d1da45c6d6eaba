// The demo kernel with further checks of what the EFI stub hands over.
#include "demo_kernel/account.hpp"
#include "demo_kernel/checks.hpp"
#include "demo_kernel/machine.hpp"
#include "demo_kernel/paging.hpp"
#include "tests/support/probing_kernel/probes.hpp"

namespace demo {

void print_bytes(const char* name, u64 address, u64 length) {
    const u8* bytes = &reach<u8>(address, length);
    print(name, ": ");
    for (u64 i = 0; i < length; ++i) {
        // Turns one byte into two digits, high half first, so 0xaf prints as "af". The closing
        // zero makes the pair a string that print can take.
        const char digits[] = {"0123456789abcdef"[bytes[i] / 16], "0123456789abcdef"[bytes[i] % 16], '\0'};
        print(digits);
    }
    print("\n");
}

void kernel_main(u64 record_address, u64 physical_base, u64 entry_flags) {
    const hand_over given{reach<boot_parameters>(record_address), physical_base, entry_flags};
    const boot_parameters record = given.record; // a copy, which is not overwritten
    print_account(given);
    print_line("loader identity", hex{record.header_copy.loader_identity});
    check_hand_over(given);

    print_option_roms(record);
    print_bridges();
    paint_corner(record.display_info);
    print_event_log(record);
    check_initrd_table(record);
    check_converted_map(record);

    // The probes above come first because nothing obliges what they read to survive this. Those
    // below must find their data intact afterwards, and they take `record` because the record at
    // record_address may itself lie in the memory that is filled here.
    overwrite_usable_memory(given);
    print_seed(record);
    check_map_table(record);
    check_acpi_tables(record);
    check_runtime_services(record);
    end_with_verdict();
}

} // namespace demo
