// As much of UEFI 2.10 as the test loaders use, in the word size they are compiled for. It is written apart from the
// stub's description of the firmware, so that the two do not share a mistake.
#pragma once

#include "runtime/efi_records.hpp"

#ifdef __x86_64__
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

namespace test_loader {

using namespace korva;
using efi::guid;
using efi::make_guid;
using efi::memory_type;

using handle = void*;
using status = usize;
using unused_member = void*;

constexpr status success = 0;
constexpr status not_found = status{1} << (8 * sizeof(status) - 1) | 14;

// Names both the table of the seed and the vendor of the variable "RandomSeed".
constexpr guid random_seed_id = make_guid("1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b");

enum class allocate_type : u32 { any_pages, max_address, address };

struct boot_services {
    efi::table_header header;
    unused_member priority_services[2];
    status(EFIAPI* allocate_pages)(allocate_type, memory_type, usize pages, u64* address);
    unused_member free_pages;
    status(EFIAPI* get_memory_map)(usize* size, void* map, usize* key, usize* descriptor_size, u32* version);
    status(EFIAPI* allocate_pool)(memory_type, usize size, void** buffer);
    unused_member free_pool;
    unused_member event_services[6];
    unused_member installation_services[3];
    status(EFIAPI* handle_protocol)(handle, const guid*, void** interface);
    unused_member lookup_services[4];
    status(EFIAPI* install_configuration_table)(const guid*, void* table);
    status(EFIAPI* load_image)(bool boot_policy, handle parent, void* device_path, void* source, usize size,
                               handle* image);
    status(EFIAPI* start_image)(handle image, usize* exit_data_size, char16_t** exit_data);
    status(EFIAPI* exit)(handle image, status, usize exit_data_size, char16_t* exit_data);
    unused_member unload_image;
    status(EFIAPI* exit_boot_services)(handle image, usize map_key);
};
static_assert(offsetof(boot_services, exit_boot_services) == 24 + 26 * sizeof(usize));

struct runtime_services {
    efi::table_header header;
    unused_member time_services[4];
    unused_member virtual_memory_services[2];
    status(EFIAPI* get_variable)(const char16_t* name, const guid*, u32* attributes, usize* size, void* data);
    unused_member get_next_variable_name;
    status(EFIAPI* set_variable)(const char16_t* name, const guid*, u32 attributes, usize size, const void* data);
};

struct text_output {
    unused_member reset;
    status(EFIAPI* output_string)(text_output*, const char16_t* text);
};

struct loaded_image {
    static constexpr guid id = make_guid("5b1b31a1-9562-11d2-8e3f-00a0c969723b");

    u32 revision;
    handle parent_handle;
    void* system_table;
    handle device_handle;
    void* file_path;
    void* reserved;
    u32 load_options_size;
    void* load_options;
    void* image_base;
};

struct device_path {
    static constexpr guid id = make_guid("09576e91-6d3f-11d2-8e39-00a0c969723b");
};

struct file {
    static constexpr u64 mode_read = 1;
    static constexpr u64 end_position = UINT64_MAX;

    u64 revision;
    status(EFIAPI* open)(file*, file** opened, const char16_t* name, u64 mode, u64 attributes);
    status(EFIAPI* close)(file*);
    unused_member remove;
    status(EFIAPI* read)(file*, usize* size, void* buffer);
    unused_member write;
    status(EFIAPI* get_position)(file*, u64* position);
    status(EFIAPI* set_position)(file*, u64 position);
};

struct simple_file_system {
    static constexpr guid id = make_guid("964e5b22-6459-11d2-8e39-00a0c969723b");

    u64 revision;
    status(EFIAPI* open_volume)(simple_file_system*, file** root);
};

// PI 1.8, volume 2, chapter 4.
struct dxe_services {
    static constexpr guid id = make_guid("05ad34ba-6f02-4214-952e-4da0398e2bb9");

    efi::table_header header;
    unused_member memory_space_services[5];
    status(EFIAPI* set_memory_space_attributes)(u64 base, u64 length, u64 attributes);
};

} // namespace test_loader
