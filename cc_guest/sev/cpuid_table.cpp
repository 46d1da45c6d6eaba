#include "cc_guest/sev/cpuid_table.hpp"

#include "runtime/hardware_confidential.hpp"
#include "runtime/memory.hpp"

#include <algorithm>

namespace korva {

INITIALISED_DATA cpuid_table guest_cpuid_table;
INITIALISED_DATA u32 cpuid_table_max_standard;
INITIALISED_DATA u32 cpuid_table_max_hypervisor;
INITIALISED_DATA u32 cpuid_table_max_extended;

namespace {

constexpr u32 leaf_standard_maximum = 0;
constexpr u32 leaf_hypervisor_maximum = 0x40000000;

constexpr u32 leaf_features = 1;
constexpr u32 features_ebx_apic_id = 0xff000000;
constexpr u32 features_ecx_osxsave = bit(27);
constexpr u32 features_edx_apic = bit(9);

constexpr u32 leaf_structured_features = 7;
constexpr u32 structured_ecx_ospke = bit(4);

constexpr u32 leaf_topology = 0xb;

constexpr u32 leaf_extended_apic_id = 0x8000001e;
constexpr u32 extended_ebx_core_id = 0xff;
constexpr u32 extended_ecx_node_id = 0xff;

// Subleaf 0 of the XSAVE leaf describes the standard form, subleaf 1 the compacted one, and subleaf n feature n.
constexpr u32 subleaf_compacted = 1;
constexpr u32 compacted_eax_xsavec = bit(1);
constexpr u32 compacted_eax_xsaves = bit(3);
constexpr u64 xsave_x87 = bit(0);
constexpr u64 xsave_sse = bit(1);
constexpr u32 xsave_legacy_area_and_header = 512 + 64;

bool asks_for_xsave_size(const cpuid_query& query) {
    return query.leaf == cpuid_xsave_leaf && query.subleaf <= subleaf_compacted;
}

bool matches(const cpuid_table_entry& entry, const cpuid_query& query) {
    if (entry.leaf != query.leaf || (is_indexed_by_subleaf(query.leaf) && entry.subleaf != query.subleaf))
        return false;
    // The size is worked out afresh, from the entry made for the state after a reset.
    return !asks_for_xsave_size(query) || ((entry.xcr0_in & ~xsave_sse) == xsave_x87 && entry.xss_in == 0);
}

// Leaves zeros when the table has no answer.
bool look_up(cpuid_query& query) {
    for (const cpuid_table_entry& entry : guest_cpuid_table.valid_entries()) {
        if (matches(entry, query)) {
            query = {query.leaf, query.subleaf, entry.eax, entry.ebx, entry.ecx, entry.edx};
            return true;
        }
    }
    query.eax = query.ebx = query.ecx = query.edx = 0;
    return false;
}

bool within_a_range(u32 leaf) {
    return leaf <= cpuid_table_max_standard ||
           (leaf >= leaf_hypervisor_maximum && leaf <= cpuid_table_max_hypervisor) ||
           (leaf >= cpuid_extended_maximum && leaf <= cpuid_table_max_extended);
}

int fill_in_xsave_size(cpuid_query& query) {
    u64 features = enabled_xsave_features();
    const bool compacted = query.subleaf == subleaf_compacted;
    if (compacted && !(query.eax & (compacted_eax_xsavec | compacted_eax_xsaves)))
        return error_invalid;
    if (compacted && (query.eax & compacted_eax_xsaves))
        features |= hw::read_msr(msr_xss);

    u64 uncounted = features & ~(xsave_x87 | xsave_sse);
    u32 size = xsave_legacy_area_and_header;
    for (const cpuid_table_entry& entry : guest_cpuid_table.valid_entries()) {
        if (entry.leaf != cpuid_xsave_leaf || entry.subleaf >= 64 || !(uncounted & bit(entry.subleaf)))
            continue;
        uncounted &= ~bit(entry.subleaf);
        size = compacted ? size + entry.eax : std::max(size, entry.ebx + entry.eax);
    }
    if (uncounted != 0)
        return error_invalid;
    query.ebx = size;
    return 0;
}

void take_bits(u32& into, u32 from, u32 bits) {
    into = (into & ~bits) | (from & bits);
}

// A table made before the guest ran can know neither which processor asks nor what the guest has switched on.
int fill_in_live_values(cpuid_fallback fallback, void* context, cpuid_query& query) {
    cpuid_query live = query;
    switch (query.leaf) {
    case leaf_features:
        fallback(context, &live);
        take_bits(query.ebx, live.ebx, features_ebx_apic_id);
        take_bits(query.edx, live.edx, features_edx_apic);
        if (hw::read_cr4() & cr4_osxsave)
            query.ecx |= features_ecx_osxsave;
        return 0;
    case leaf_structured_features:
        take_bits(query.ecx, hw::read_cr4() & cr4_protection_keys ? UINT32_MAX : 0, structured_ecx_ospke);
        return 0;
    case leaf_topology:
        live.subleaf = 0; // the x2APIC identifier is the same in all, and the MSR protocol can ask for no other
        fallback(context, &live);
        query.edx = live.edx;
        return 0;
    case leaf_extended_apic_id:
        fallback(context, &live);
        query.eax = live.eax;
        take_bits(query.ebx, live.ebx, extended_ebx_core_id);
        take_bits(query.ecx, live.ecx, extended_ecx_node_id);
        return 0;
    default:
        return asks_for_xsave_size(query) ? fill_in_xsave_size(query) : 0;
    }
}

} // namespace

const cpuid_table* cpuid_table_address() {
    return &guest_cpuid_table;
}

bool load_cpuid_table(u64 cpuid_page) {
    memcpy(&guest_cpuid_table, pointer_at(cpuid_page), sizeof guest_cpuid_table);
    if (guest_cpuid_table.count > cpuid_table_capacity)
        guest_cpuid_table.count = 0;

    for (const cpuid_table_entry& entry : guest_cpuid_table.valid_entries()) {
        if (entry.leaf == leaf_standard_maximum)
            cpuid_table_max_standard = entry.eax;
        else if (entry.leaf == leaf_hypervisor_maximum)
            cpuid_table_max_hypervisor = entry.eax;
        else if (entry.leaf == cpuid_extended_maximum)
            cpuid_table_max_extended = entry.eax;
    }
    return guest_cpuid_table.count != 0;
}

int cpuid_from_table(cpuid_fallback fallback, void* context, cpuid_query* query) {
    if (guest_cpuid_table.count == 0)
        return error_unsupported;
    if (!look_up(*query) && !within_a_range(query->leaf))
        return 0;
    return fill_in_live_values(fallback, context, *query);
}

u64 enabled_xsave_features() {
    return hw::read_cr4() & cr4_osxsave ? hw::read_xcr0() : xsave_x87;
}

} // namespace korva
