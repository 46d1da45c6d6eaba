// The protocols of random numbers, page protection, measured boot and memory acceptance (UEFI 2.10, chapters 37 and
// 38; TCG EFI Protocol Specification).
#pragma once

#include "efi_stub/firmware/call.hpp"

namespace korva::efi {

constexpr guid EFI_RNG_ALGORITHM_RAW = make_guid("e43176d7-b6e8-4827-b784-7ffdc4b68561");

struct rng_protocol : structure {
    static constexpr guid id = make_guid("3152bca5-eade-433d-862e-c01cdc291f44");

    template <class Word>
    struct layout {
        Word get_info, get_rng;
    };
    static_assert(EFI_MEMBER(get_rng) == member{0x08, 0x04});

    // A null algorithm is the firmware's default.
    status get_rng(const guid* algorithm, u64 size, void* buffer) const {
        return call<EFI_MEMBER(get_rng)>(this, algorithm, uintn{size}, buffer);
    }
};

struct memory_attribute_interface : structure {
    static constexpr guid id = make_guid("f4560cf6-40ec-4b4a-a192-bf1d57d0b189");

    template <class Word>
    struct layout {
        Word get_memory_attributes, set_memory_attributes, clear_memory_attributes;
    };
    static_assert(EFI_MEMBER(clear_memory_attributes) == member{0x10, 0x08});

    status get_memory_attributes(u64 base, u64 length, u64* attributes) const {
        return call<EFI_MEMBER(get_memory_attributes)>(this, base, length, attributes);
    }

    status set_memory_attributes(u64 base, u64 length, u64 attributes) const {
        return call<EFI_MEMBER(set_memory_attributes)>(this, base, length, attributes);
    }

    status clear_memory_attributes(u64 base, u64 length, u64 attributes) const {
        return call<EFI_MEMBER(clear_memory_attributes)>(this, base, length, attributes);
    }
};

enum class event_log_format : u32 { tcg_1_2 = 1, tcg_2 = 2 };

constexpr u32 EV_NO_ACTION = 3;
constexpr u32 EV_EVENT_TAG = 6;

// EFI_TCG2_EVENT and EFI_CC_EVENT; the event's data follows.
struct [[gnu::packed]] measurement_event {
    u32 size;
    u32 header_size; // from here to the data
    u16 header_version;
    u32 register_index;
    u32 event_type;
};
static_assert(sizeof(measurement_event) == 18);

// What the protocols for a TPM and for a confidential guest's measurement registers have in common.
struct measurement_protocol : structure {
    template <class Word>
    struct layout {
        Word get_capability, get_event_log, hash_log_extend_event;
        Word map_pcr_to_mr_index; // TCG2 has another member here
    };
    static_assert(EFI_MEMBER(map_pcr_to_mr_index) == member{0x18, 0x0c});

    status get_event_log(event_log_format format, u64* location, u64* last_entry, u8* truncated) const {
        return call<EFI_MEMBER(get_event_log)>(this, format, location, last_entry, truncated);
    }

    status hash_log_extend_event(u64 flags, u64 data, u64 length, const measurement_event* logged) const {
        return call<EFI_MEMBER(hash_log_extend_event)>(this, flags, data, length, logged);
    }
};

struct tcg2_protocol : measurement_protocol {
    static constexpr guid id = make_guid("607f766c-7455-42be-930b-e4d76db2720f");
    static constexpr guid final_events_table_id = make_guid("1e2ed096-30e2-4254-bd89-863bbef82325");
};

struct cc_measurement_protocol : measurement_protocol {
    static constexpr guid id = make_guid("96751a3d-72f4-41a6-a794-ed5d0e67ae6b");
    static constexpr guid final_events_table_id = make_guid("dd4a4648-2de7-4665-964d-21d9ef5fb446");

    status map_pcr_to_mr_index(u32 pcr, u32* index) const {
        return call<EFI_MEMBER(map_pcr_to_mr_index)>(this, pcr, index);
    }
};

// Of virtual-machine firmware, which without it accepts all memory at ExitBootServices.
struct sev_memory_acceptance_protocol : structure {
    static constexpr guid id = make_guid("c5a010fe-38a7-4531-8a4a-0500d2fd1649");

    template <class Word>
    struct layout {
        Word leave_memory_unaccepted;
    };

    status leave_memory_unaccepted() const { return call<EFI_MEMBER(leave_memory_unaccepted)>(this); }
};

} // namespace korva::efi
