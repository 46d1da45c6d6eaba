// ACPI tables in the fake machine's memory, written byte by byte from ACPI 6.5, section 5.2.
#pragma once

#include "tests/support/fake_machine/fake_machine.hpp"

#include <algorithm>
#include <numeric>

namespace korva::test {

using table_bytes = std::vector<u8>;

inline u32 place_table(const table_bytes& table) {
    auto* copy = static_cast<u8*>(allocate_low(table.size()));
    std::ranges::copy(table, copy);
    return low_half(address_of(copy));
}

inline u32 place_table(std::string_view signature, table_bytes table) {
    std::ranges::copy(signature, table.begin());
    store_unaligned(&table[4], low_half(table.size()));
    return place_table(table);
}

inline table_bytes make_rsdp(u8 revision, u32 rsdt, u64 xsdt) {
    table_bytes rsdp(36);
    std::ranges::copy(std::string_view("RSD PTR "), rsdp.begin());
    rsdp[15] = revision;
    store_unaligned(&rsdp[16], rsdt);
    store_unaligned(&rsdp[24], xsdt);
    rsdp[8] = static_cast<u8>(-std::accumulate(rsdp.begin(), rsdp.begin() + 20, 0));
    rsdp[32] = static_cast<u8>(-std::accumulate(rsdp.begin(), rsdp.end(), 0));
    return rsdp;
}

inline table_bytes memory_affinity(u64 base, u64 length, u32 flags) {
    table_bytes subtable(40);
    subtable[0] = 1;
    subtable[1] = 40;
    store_unaligned(&subtable[8], base);
    store_unaligned(&subtable[16], length);
    store_unaligned(&subtable[28], flags);
    return subtable;
}

inline u32 make_srat(const std::vector<table_bytes>& subtables) {
    table_bytes table(48);
    for (const table_bytes& subtable : subtables)
        table.insert(table.end(), subtable.begin(), subtable.end());
    return place_table("SRAT", table);
}

// An RSDT or XSDT whose entries are an empty one, some other table, and the SRAT.
template <class Entry>
u32 make_root_table(u32 srat) {
    table_bytes table(36 + 3 * sizeof(Entry));
    store_unaligned<Entry>(&table[36 + sizeof(Entry)], place_table("APIC", table_bytes(36)));
    store_unaligned<Entry>(&table[36 + 2 * sizeof(Entry)], srat);
    return place_table(sizeof(Entry) == 8 ? "XSDT" : "RSDT", table);
}

// The address of a root pointer that leads to an SRAT with these subtables.
inline u64 make_acpi_root(const std::vector<table_bytes>& subtables) {
    return place_table(make_rsdp(2, 0, make_root_table<u64>(make_srat(subtables))));
}

} // namespace korva::test
