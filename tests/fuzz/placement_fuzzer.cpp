// A command line, a memory map and a boot data chain into the placement. Every slot must be aligned, inside usable
// memory and clear of all that is to be avoided; and where the model understands the whole command line, no slot may
// be missing.
#include "loader/placement.hpp"
#include "loader/placement_slots.hpp"
#include "loader/scratch_heap.hpp"
#include "runtime/efi_records.hpp"
#include "tests/support/fake_machine/fake_machine.hpp"
#include "tests/support/fake_machine/invariant.hpp"
#include "tests/support/fake_machine/processor_features.hpp"

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>

namespace korva::test {
namespace {

// In steps of 2 MiB this is at most 4096 addresses for each range.
constexpr u64 counted_memory = 8 * gib;

// Wide enough that no end wraps.
struct wide_span {
    __uint128_t start, end;
};

// Fills the record from the fuzzer's input, and keeps its own account of what that means.
class machine_model {
public:
    explicit machine_model(FuzzedDataProvider& source) : input(source) {
        // The order of these calls decides which input bytes mean what. The command line comes
        // last, since its unknown options may use up the rest.
        record.header_copy.working_area_size = input.ConsumeIntegralInRange<u32>(0, 100 * mib);
        avoided.push_back({first_output, first_output + record.header_copy.working_area_size});
        avoid(address_of(&record), sizeof record);
        add_initrd();
        add_memory_map();
        add_nodes();
        add_command_line();
    }

    // The whole image must fit into one range. Spans are half open, so touching an avoided one is
    // allowed, and an empty one forbids nothing. The lowest address is first_output but at most
    // 512 MiB: with first_output at 800 MiB, places from 512 MiB up are allowed.
    bool allows(u64 address, const wide_span& range) const {
        const __uint128_t end = __uint128_t{address} + image_size;
        return address % (2 * mib) == 0 && address >= std::min(first_output, 512 * mib) && end <= limit &&
               address >= range.start && end <= range.end && std::ranges::none_of(avoided, [&](wide_span other) {
                   return other.start < other.end && other.start < end && address < other.end;
               });
    }

    bool allows(u64 address) const {
        return std::ranges::any_of(usable, [&](wide_span range) { return allows(address, range); });
    }

    // By trying every address; nothing when that would take too long or the answer depends on unknown options.
    std::optional<u64> slot_count() const {
        u64 count = 0;
        // Each range is counted by itself, so an address that fits in two overlapping ranges
        // counts twice.
        for (const wide_span& range : usable) {
            if (has_unknown_options || range.end > counted_memory)
                return {};
            for (u64 address = align_up(u64(range.start), 2 * mib); address < range.end; address += 2 * mib)
                count += allows(address, range);
        }
        return count;
    }

    // Must stay the first member: the two below draw from it while they are initialised, in order
    // of declaration.
    FuzzedDataProvider& input;
    // A multiple of 2 MiB from 16 to 800 MiB.
    const u64 first_output = input.ConsumeIntegralInRange<u64>(8, 400) * 2 * mib;
    // A multiple of 2 MiB from 2 to 1008 MiB.
    const u64 image_size = input.ConsumeIntegralInRange<u64>(1, 504) * 2 * mib;

private:
    // Five of the eight cases give whole mebibytes below 4 GiB, sometimes plus one byte, so that
    // ranges often meet and just miss alignment. The negated case lies within the last 4 GiB of
    // the address space, where adding a length easily passes 64 bits.
    u64 some_number() {
        switch (input.ConsumeIntegral<u8>() % 8) {
        case 0:
            return input.ConsumeIntegral<u64>();
        case 1:
            return -u64{input.ConsumeIntegral<u32>()};
        case 2:
            return input.ConsumeIntegral<u32>();
        default:
            return input.ConsumeIntegral<u16>() % 4096 * mib + input.ConsumeIntegral<u8>() % 2;
        }
    }

    void avoid(u64 start, u64 length) { avoided.push_back({start, __uint128_t{start} + length}); }

    void add_initrd() {
        const u64 start = some_number(), length = some_number();
        record.header_copy.initrd_address_low = low_half(start);
        record.initrd_address_high = high_half(start);
        record.header_copy.initrd_length_low = low_half(length);
        record.initrd_length_high = high_half(length);
        avoid(start, length);
    }

    void add_memory_map() {
        const bool from_efi = input.ConsumeBool();
        const u32 count = input.ConsumeIntegralInRange(0, 5);
        // Allocated in low memory because only the low half of this address goes into the firmware
        // record.
        auto* descriptors = static_cast<efi::memory_descriptor*>(allocate_low(count * sizeof(efi::memory_descriptor)));
        for (u32 i = 0; i < count; ++i) {
            // Rounded down to pages, since a descriptor counts pages; otherwise the two maps would
            // describe different ranges.
            const u64 start = some_number(), length = align_down(some_number(), page_size);
            const bool is_usable = input.ConsumeIntegral<u8>() % 4 != 3;
            // Each range goes into both maps, with type 1 or 7 when usable and 2 or 4 when not, so
            // `usable` holds whichever map is read.
            add_memory_range(record, start, length, address_range{is_usable ? 1U : 2U});
            descriptors[i] = {efi::memory_type{is_usable ? 7U : 4U}, 0, start, 0, length / page_size, 0};
            if (is_usable)
                usable.push_back({start, __uint128_t{start} + length});
        }
        if (from_efi)
            record.firmware_info = {
                loader_signature_efi64, 0, 40, 1, low_half(address_of(descriptors)), 40 * count, 0, 0};
    }

    void add_nodes() {
        for (int left = input.ConsumeIntegralInRange(0, 4); left > 0; --left) {
            // Braces fix the order in which the two numbers are drawn; as function arguments their
            // order would be open.
            const indirect_payload payload{input.ConsumeBool() ? node_type_indirect : 6, 0, some_number(),
                                           some_number()};
            const bool is_indirect = input.ConsumeBool();
            boot_data_node& node = add_node(record, is_indirect ? node_type_indirect : 6, payload);
            // Replaces the size after the node is in place, so the claimed payload can be far
            // larger than what was stored. The model avoids the 16 bytes of header plus whatever
            // is claimed.
            node.node_payload_bytes = low_half(some_number());
            avoid(address_of(&node), 16 + u64{node.node_payload_bytes});
            // The range counts only when the outer node is indirect and the inner type is not; in
            // the other cases the node alone is avoided.
            if (is_indirect && payload.inner_type != node_type_indirect)
                avoid(payload.range_address, payload.range_length);
        }
    }

    // Options that the model knows, then anything at all, which can only forbid more.
    void add_command_line() {
        std::string line;
        for (int left = input.ConsumeIntegralInRange(0, 4); left > 0; --left) {
            // A size of at least 1 keeps a zero out of the option.
            const u64 size = std::max<u64>(some_number(), 1), start = some_number();
            line += " memmap=" + std::to_string(size) + input.PickValueInArray({'#', '$', '!'}) + std::to_string(start);
            // Each option takes its range away, except that a start of 0 makes the size an upper
            // limit for the image's end; the smallest such limit holds.
            if (start != 0)
                avoid(start, size);
            else
                limit = std::min(limit, size);
        }
        // Once set, slot_count gives nothing, but allows still judges every slot by the options
        // the model knows.
        has_unknown_options = input.ConsumeBool();
        while (has_unknown_options && input.remaining_bytes() > 0 && line.size() < 2000) {
            line += input.PickValueInArray({" ", " mem=", " memmap=", " hugepagesz=1G hugepages=", ",", " \""});
            line += input.ConsumeRandomLengthString(20);
        }
        set_command_line(record, line);
        // With a zero byte inside, the text ends early, so the model claims only its first byte.
        avoid(command_line_address(record), line.find('\0') == std::string::npos ? line.size() + 1 : 1);
    }

    boot_parameters& record = make_record();
    std::vector<wide_span> usable, avoided;
    // Exclusive upper bound for the image's end, lowered by add_command_line.
    u64 limit = bit(46);
    bool has_unknown_options = false;
};

void check_placement(FuzzedDataProvider input) {
    reset_machine();
    scratch_heap_set_bounds();
    offer_time_stamp();
    // Taken from the input, so that a failing run can be repeated.
    machine.time_stamp = input.ConsumeIntegral<u8>();
    // Building the model fills the boot record, so it must happen after the reset and before the
    // placement is chosen.
    const machine_model model(input);

    // Starts at first_output, which is the value it must still have when no slot is found.
    u64 output = model.first_output, virtual_base = 16 * mib;
    choose_kernel_placement(output, 0, &output, model.image_size, &virtual_base);

    // The largest image, 1008 MiB, leaves exactly one base, 16 MiB.
    require(virtual_base % (2 * mib) == 0 && virtual_base >= 16 * mib && virtual_base + model.image_size <= gib,
            "the virtual base is aligned and inside the window");
    require(slot_total != 0 ? model.allows(output) : output == model.first_output,
            "the kernel goes to an allowed place, or stays when there is none");
    // Tests up to 2000 slots from either end, which covers all of them up to a total of 4000. With
    // no slots the loop does not run, so the subtraction cannot wrap.
    for (u64 i = 0; i < std::min<u64>(slot_total, 2000); ++i)
        require(model.allows(slot_address(i)) && model.allows(slot_address(slot_total - 1 - i)),
                "every slot is allowed");
    // Where the model gives no count, slot_total is compared with itself and the check passes.
    require(model.slot_count().value_or(slot_total) == slot_total, "every allowed place is a slot");
    require(scratch_heap.live_allocations == 0, "the heap is empty again");
}

} // namespace
} // namespace korva::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korva::test::check_placement({data, size});
    return 0;
}
