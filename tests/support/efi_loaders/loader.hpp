// What the EFI test loaders share. The firmware starts one from a disk of `loader_files` (see emulation/ovmf.hpp).
// Like the image, a loader has no relocations, so no addresses in its static data.
#pragma once

#include "tests/support/efi_loaders/firmware.hpp"

namespace test_loader {

// Each loader's own. Should it return, the status is printed: "Test loader: the image returned 0x...".
status loader_main();

extern handle own_handle;
extern efi::system_table<usize>* system_table;

inline boot_services& boot() {
    return *pointer_at<boot_services>(system_table->boot_services);
}

inline runtime_services& runtime() {
    return *pointer_at<runtime_services>(system_table->runtime_services);
}

// Unless `result` is a success, prints "Test loader: cannot <action>: 0x..." and resets the machine.
void require_success(status result, const char16_t* action);

template <class Protocol>
Protocol& protocol_of(handle owner) {
    void* interface;
    require_success(boot().handle_protocol(owner, &Protocol::id, &interface), u"find a protocol");
    return *static_cast<Protocol*>(interface);
}

// Zeroed pages below 4 GiB.
u8* allocate(usize size, memory_type type = memory_type::loader_data);
// Zeroed pages at `address`.
u8* allocate_at(u64 address, usize size, memory_type type);

efi::memory_map_view current_memory_map();

// A NUL follows the bytes.
struct file_content {
    u8* data;
    usize size;
};

// From the loader's own disk.
file_content read_file(const char16_t* name);
// Of no bytes at null when there is no such file.
file_content read_file_if_present(const char16_t* name);
file_content read_image();
file_content read_command_line();
// The decimal number in a file of the loader's disk, or `otherwise` when there is no such file.
u32 number_in_file(const char16_t* name, u32 otherwise);

// Makes the command line, with its NUL, the load options of `image`.
void pass_command_line_to(handle image);

// Sets the variable "RandomSeed" to "variable" and installs a seed table that holds "table", both without a NUL.
void leave_seeds();

// Through LoadImage, as a boot manager does.
handle load_with_command_line();

} // namespace test_loader
