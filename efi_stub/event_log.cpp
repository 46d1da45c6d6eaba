#include "efi_stub/event_log.hpp"

#include "efi_stub/firmware/guards.hpp"
#include "efi_stub/firmware/security_protocols.hpp"
#include "efi_stub/log.hpp"
#include "runtime/memory.hpp"
#include "runtime/strings.hpp"

#include <span>

namespace korva::efi {
namespace {

// TCG_PCR_EVENT; its data follows.
struct [[gnu::packed]] sha1_event {
    u32 pcr_index;
    u32 event_type;
    u8 digest[20];
    u32 event_size;
};
static_assert(sizeof(sha1_event) == 32);

struct [[gnu::packed]] algorithm_size {
    u16 algorithm_id;
    u16 digest_size;
};

// The first entry of a crypto-agile log; its algorithms follow.
struct [[gnu::packed]] specification_event {
    sha1_event header;
    char signature[16];
    u32 platform_class;
    u8 versions[4];
    u32 number_of_algorithms;

    std::span<const algorithm_size> algorithms() const {
        return {reinterpret_cast<const algorithm_size*>(this + 1), number_of_algorithms};
    }
};
static_assert(sizeof(specification_event) == 60);

// TCG_PCR_EVENT2. The digests follow, each after its algorithm's u16 id; then the u32 size of the data, and the data.
struct [[gnu::packed]] agile_event {
    u32 pcr_index;
    u32 event_type;
    u32 digest_count;
};
static_assert(sizeof(agile_event) == 12);

// Crypto-agile events follow.
struct [[gnu::packed]] final_events_table {
    u64 version;
    u64 number_of_events;
};
static_assert(sizeof(final_events_table) == 16);

bool is_valid(const specification_event& first) {
    for (const u8 byte : first.header.digest)
        if (byte != 0)
            return false;
    return first.header.pcr_index == 0 && first.header.event_type == EV_NO_ACTION &&
           bcmp(first.signature, "Spec ID Event03", sizeof first.signature) == 0 && first.number_of_algorithms != 0;
}

const algorithm_size* find_algorithm(const specification_event& first, u16 id) {
    for (const algorithm_size& algorithm : first.algorithms())
        if (algorithm.algorithm_id == id)
            return &algorithm;
    return nullptr;
}

struct firmware_log {
    event_log_format format;
    u64 location;
    u64 last_entry;   // 0 when the log is empty
    u64 final_events; // 0 when there is no such table
};

bool ask_for_log(const measurement_protocol& protocol, event_log_format format, firmware_log* log) {
    u8 truncated;
    *log = {format, 0, 0, 0};
    return !failed(protocol.get_event_log(format, &log->location, &log->last_entry, &truncated)) && log->location != 0;
}

bool ask_for_agile_log(const measurement_protocol& protocol, const guid& final_events_id, firmware_log* log) {
    if (!ask_for_log(protocol, event_log_format::tcg_2, log))
        return false;
    log->final_events = find_config_table(final_events_id);
    return true;
}

bool find_log(firmware_log* log) {
    if (const auto* tpm = find_protocol<tcg2_protocol>())
        return ask_for_agile_log(*tpm, tcg2_protocol::final_events_table_id, log) ||
               ask_for_log(*tpm, event_log_format::tcg_1_2, log);
    const auto* guest = find_protocol<cc_measurement_protocol>();
    return guest && ask_for_agile_log(*guest, cc_measurement_protocol::final_events_table_id, log);
}

u64 length_of(const firmware_log& log) {
    if (log.last_entry == 0)
        return 0;
    const u64 last_size = log.format == event_log_format::tcg_2
                              ? agile_event_size(log.last_entry, log.location)
                              : sizeof(sha1_event) + pointer_at<sha1_event>(log.last_entry)->event_size;
    return log.last_entry - log.location + last_size;
}

u32 length_of_final_events(const firmware_log& log) {
    if (log.final_events == 0)
        return 0;
    u32 length = 0;
    for (auto left = static_cast<i32>(pointer_at<final_events_table>(log.final_events)->number_of_events); left > 0;
         --left) {
        const u32 size = agile_event_size(log.final_events + sizeof(final_events_table) + length, log.location);
        if (size == 0)
            break;
        length += size;
    }
    return length;
}

} // namespace

u32 agile_event_size(u64 entry, u64 log) {
    const specification_event& first = *pointer_at<specification_event>(log);
    const agile_event& header = *pointer_at<agile_event>(entry);
    if (!is_valid(first) || header.digest_count != first.number_of_algorithms)
        return 0;

    u32 size = sizeof header;
    for (u32 i = 0; i < header.digest_count; ++i) {
        const algorithm_size* algorithm = find_algorithm(first, load_unaligned<u16>(pointer_at(entry + size)));
        if (!algorithm)
            return 0;
        size += sizeof(u16) + algorithm->digest_size;
    }

    const u32 data_size = load_unaligned<u32>(pointer_at(entry + size));
    return header.event_type == 0 && data_size == 0 ? 0 : size + sizeof data_size + data_size;
}

void publish_tpm_event_log() {
    firmware_log log;
    if (!find_log(&log))
        return;

    const u64 length = length_of(log);
    const u64 size = align_up(sizeof(tpm_event_log_table), sizeof(u32)) + length;
    pool_buffer<tpm_event_log_table> table;
    if (failed(table.allocate(size))) {
        stub_log(AS_ERROR "ERROR: Unable to allocate memory for event log\n");
        return;
    }

    memset(table.get(), 0, size);
    *table.get() = {low_half(length), length_of_final_events(log), static_cast<u8>(log.format)};
    memcpy(table->log_bytes(), pointer_at(log.location), length);
    table.install_as(tpm_event_log_table::id);
}

} // namespace korva::efi
