// What the UEFI specification defines, as the scripted firmware uses it. None of it comes from the EFI stub's own
// types, so that one mistake cannot sit on both sides of a call.
#pragma once

#include "runtime/types.hpp"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace korva::test::uefi {

using bytes = std::vector<u8>;

// Appends each value as it lies in memory, without padding; for a string or a vector, its elements.
template <class... Values>
void append(bytes& to, const Values&... values) {
    const auto append_one = [&to](const auto& value) {
        if constexpr (requires { value.data(); }) {
            const auto* first = reinterpret_cast<const u8*>(value.data());
            to.insert(to.end(), first, first + value.size() * sizeof *value.data());
        } else {
            const auto* first = reinterpret_cast<const u8*>(&value);
            to.insert(to.end(), first, first + sizeof value);
        }
    };
    (append_one(values), ...);
}

template <class... Values>
bytes packed(const Values&... values) {
    bytes result;
    append(result, values...);
    return result;
}

inline bytes bytes_at(u64 address, u64 size) {
    return {pointer_at(address), pointer_at(address + size)};
}

template <class T>
T value_at(u64 address) {
    return load_unaligned<T>(pointer_at(address));
}

// Always in the 64-bit form.
using status = u64;
constexpr status success = 0;
constexpr status load_error = bit(63) | 1;
constexpr status invalid_parameter = bit(63) | 2;
constexpr status unsupported = bit(63) | 3;
constexpr status buffer_too_small = bit(63) | 5;
constexpr status not_ready = bit(63) | 6;
constexpr status device_error = bit(63) | 7;
constexpr status out_of_resources = bit(63) | 9;
constexpr status not_found = bit(63) | 14;

enum memory_type : u32 {
    reserved_memory,
    loader_code,
    loader_data,
    boot_services_code,
    boot_services_data,
    runtime_services_code,
    runtime_services_data,
    conventional_memory,
    unusable_memory,
    acpi_reclaim_memory,
    acpi_nvs_memory,
    memory_mapped_io,
    memory_mapped_io_port_space,
    pal_code,
    persistent_memory,
    unaccepted_memory,
    first_vendor_type = 0x70000000,
};

constexpr u64 memory_write_back = 0x8;
constexpr u64 memory_not_executable = 0x4000;
constexpr u64 memory_more_reliable = 0x10000;
constexpr u64 memory_read_only = 0x20000;
constexpr u64 memory_specific_purpose = 0x40000;
constexpr u64 memory_hot_pluggable = 0x100000;

constexpr u32 variable_non_volatile = 1;
constexpr u32 variable_always_accessible = 6;

using guid = std::array<u8, 16>;

constexpr guid guid_from(std::string_view text) {
    // Where each byte stands in the text; the first three fields are little-endian.
    constexpr int places[] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    constexpr std::string_view digits = "0123456789abcdef";
    guid result{};
    for (usize i = 0; i < result.size(); ++i)
        result[i] = u8(digits.find(text[places[i]]) << 4 | digits.find(text[places[i] + 1]));
    return result;
}

constexpr guid loaded_image_protocol = guid_from("5b1b31a1-9562-11d2-8e3f-00a0c969723b");
constexpr guid simple_file_system_protocol = guid_from("964e5b22-6459-11d2-8e39-00a0c969723b");
constexpr guid file_info_type = guid_from("09576e92-6d3f-11d2-8e39-00a0c969723b");
constexpr guid device_path_from_text_protocol = guid_from("05c99a21-c70f-4ad2-8a5f-35df3343f51e");
constexpr guid load_file2_protocol = guid_from("4006c0c1-fcb3-403e-996d-4a6c8724e06d");
constexpr guid graphics_output_protocol = guid_from("9042a9de-23dc-4a38-96fb-7aded080516a");
constexpr guid console_out_device = guid_from("d3b36f2c-d551-11d4-9a46-0090273fc14d");
constexpr guid edid_active_protocol = guid_from("bd8c1056-9f36-44ec-92a8-a6337f817986");
constexpr guid edid_discovered_protocol = guid_from("1c0c34f6-d380-41fa-a049-8ad06c1a66aa");
constexpr guid pci_io_protocol = guid_from("4cf5b200-68b8-4ca5-9eec-b23e3f50029a");
constexpr guid rng_protocol = guid_from("3152bca5-eade-433d-862e-c01cdc291f44");
constexpr guid rng_algorithm_raw = guid_from("e43176d7-b6e8-4827-b784-7ffdc4b68561");
constexpr guid tcg2_protocol = guid_from("607f766c-7455-42be-930b-e4d76db2720f");
constexpr guid cc_measurement_protocol = guid_from("96751a3d-72f4-41a6-a794-ed5d0e67ae6b");
constexpr guid memory_attribute_protocol = guid_from("f4560cf6-40ec-4b4a-a192-bf1d57d0b189");
constexpr guid smbios_protocol = guid_from("03583ff6-cb36-4940-947e-b9b39f4afaf7");
constexpr guid apple_properties_protocol = guid_from("91bd12fe-f6c3-44fb-a5b7-5122ab303ae0");
constexpr guid apple_set_os_protocol = guid_from("c5c5da95-7d5c-45e6-b2f1-3fd52bb10077");
constexpr guid memory_acceptance_protocol = guid_from("c5a010fe-38a7-4531-8a4a-0500d2fd1649");

constexpr guid dxe_services_guid = guid_from("05ad34ba-6f02-4214-952e-4da0398e2bb9");
constexpr guid smbios_table_guid = guid_from("eb9d2d31-2d88-11d3-9a16-0090273fc14d");
constexpr guid tcg2_final_events_guid = guid_from("1e2ed096-30e2-4254-bd89-863bbef82325");
constexpr guid cc_final_events_guid = guid_from("dd4a4648-2de7-4665-964d-21d9ef5fb446");
constexpr guid global_variable_guid = guid_from("8be4df61-93ca-11d2-aa0d-00e098032b8c");

// Those that the image, its loaders and its kernel agree on.
constexpr guid initrd_media_guid = guid_from("5568e427-68fc-4f3d-ac74-ca555231cc68");
constexpr guid memory_map_guid = guid_from("800f683f-d08b-423a-a293-965c3c6fe2b4");
constexpr guid random_seed_guid = guid_from("1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b");
constexpr guid event_log_guid = guid_from("b7799cb0-eca2-4943-9667-1fae07b747fa");
constexpr guid unaccepted_memory_guid = guid_from("d5d1de3c-105c-44f9-9ea9-bcef98120031");
constexpr guid first_stage_loader_guid = guid_from("605dab50-e046-4300-abb6-3dd810dd8b23");

inline bytes device_path_node(u8 type, u8 subtype, const bytes& data) {
    return packed(type, subtype, u16(4 + data.size()), data);
}

inline bytes end_of_device_path() {
    return device_path_node(0x7f, 0xff, {});
}

} // namespace korva::test::uefi
