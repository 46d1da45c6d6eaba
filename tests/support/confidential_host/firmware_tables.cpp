#include "tests/support/confidential_host/firmware_tables.hpp"

namespace korva::test {
namespace {

struct guid {
    u32 first;
    u16 second, third;
    u8 rest[8];

    bool operator==(const guid&) const = default;
};

constexpr guid cc_blob_guid = {0x067b1f5f, 0xcf26, 0x44c5, {0x85, 0x54, 0x93, 0xd7, 0x77, 0x91, 0x2d, 0x42}};
constexpr guid unaccepted_guid = {0xd5d1de3c, 0x105c, 0x44f9, {0x9e, 0xa9, 0xbc, 0xef, 0x98, 0x12, 0x00, 0x31}};

// UEFI 2.10, 4.3 and 4.6.
struct system_table {
    char signature[8] = {'I', 'B', 'I', ' ', 'S', 'Y', 'S', 'T'};
    u64 services[12] = {};
    u64 table_count, tables;
};

struct configuration_table {
    guid name;
    u64 address;
};

struct unaccepted_header {
    u32 version = 1, unit;
    u64 base, bitmap_size;
};

// GHCB standard, "SEV-SNP Confidential Computing Blob".
struct cc_blob {
    char header[4] = {'A', 'M', 'D', 'E'};
    u32 version = 1;
    u64 secrets = secrets_address, secrets_size = page_size;
    u64 cpuid = cpuid_page_address, cpuid_size = page_size;
};

// SEV Secure Nested Paging Firmware ABI, CPUID_FUNCTION. The page has a count and, from byte 16 on, these.
struct cpuid_function {
    u32 eax_in, ecx_in = 0;
    u64 xcr0_in = 0, xss_in = 0;
    cpuid_answer answer;
    u64 reserved = 0;
};

// The SVSM specification's part of the secrets page.
struct svsm_secrets {
    static constexpr u64 offset = 0x140;
    u64 base = 4 * gib, size = 16 * mib, calling_area = calling_area_address;
    u32 highest_version = 1, guest_vmpl = vmpl_under_svsm;
};

} // namespace

void write_snp_pages(guest& vm, const platform& setting) {
    for (const u64 page : {secrets_address, cpuid_page_address, calling_area_address})
        vm.write(page, std::array<u8, page_size>{});
    vm.write(cc_blob_address, cc_blob{});
    if (setting.kind == technology::snp_under_svsm)
        vm.write(secrets_address + svsm_secrets::offset, svsm_secrets{});

    cpuid_leaves listed = setting.processor;
    if (listed.contains(encryption_leaf))
        listed[encryption_leaf][0] &= ~svsm_msr_present;
    u32 count = 0;
    for (const auto& [leaf, answer] : listed)
        vm.write(cpuid_page_address + 16 + count++ * sizeof(cpuid_function),
                 cpuid_function{.eax_in = leaf, .answer = answer});
    vm.write(cpuid_page_address, count);
}

bool unaccepted_table::marks(u64 address) const {
    return address >= base && address - base < pending.size() * unit && pending[(address - base) / unit];
}

void write_efi_tables(guest& vm, u64 address, bool with_cc_blob, const unaccepted_table& unaccepted) {
    const u64 tables = address + sizeof(system_table);
    const u64 header = tables + 2 * sizeof(configuration_table);
    vm.write(address, system_table{.table_count = with_cc_blob ? 2U : 1U, .tables = tables});
    vm.write(tables, configuration_table{unaccepted_guid, header});
    vm.write(tables + sizeof(configuration_table), configuration_table{cc_blob_guid, cc_blob_address});

    const u64 bitmap_size = align_up(unaccepted.pending.size(), 8) / 8;
    vm.write(header, unaccepted_header{.unit = unaccepted.unit, .base = unaccepted.base, .bitmap_size = bitmap_size});
    const std::span<u8> bitmap = vm.ram.at(header + sizeof(unaccepted_header), bitmap_size);
    for (u64 i = 0; i < unaccepted.pending.size(); ++i)
        bitmap[i / 8] |= unaccepted.pending[i] << i % 8;
}

unaccepted_table read_unaccepted_table(const guest& vm, u64 address) {
    const auto system = vm.read<system_table>(address);
    for (u64 index = 0; index < system.table_count; ++index) {
        const auto table = vm.read<configuration_table>(system.tables + index * sizeof(configuration_table));
        if (table.name != unaccepted_guid)
            continue;
        const auto header = vm.read<unaccepted_header>(table.address);
        enforce(header.version == 1, "the table of unaccepted memory has an unknown version");
        unaccepted_table found{header.base, header.unit, {}};
        for (const u8 byte : vm.ram.at(table.address + sizeof header, header.bitmap_size))
            for (unsigned position = 0; position < 8; ++position)
                found.pending.push_back(byte & bit(position));
        return found;
    }
    return {};
}

} // namespace korva::test
