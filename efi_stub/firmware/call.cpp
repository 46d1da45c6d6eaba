#include "efi_stub/firmware/call.hpp"

#include "runtime/hardware.hpp"

#include <algorithm>

namespace korva {

u8 native_firmware_flag = 1;

} // namespace korva

namespace korva::efi {
namespace {

// In both conventions the caller clears the arguments away, so a function may be given more than it takes.

u64 call_native(u64 function, std::initializer_list<argument> arguments) {
    u64 values[5] = {};
    u64* next = values;
    for (const argument& each : arguments)
        *next++ = each.value;

    using firmware_function = u64 __attribute__((ms_abi)) (u64, u64, u64, u64, u64);
    return reinterpret_cast<firmware_function*>(function)(values[0], values[1], values[2], values[3], values[4]);
}

u32 call_mixed(u32 function, std::initializer_list<argument> arguments) {
    u32 words[8] = {};
    u32* next = words;
    for (const auto& [value, passing] : arguments) {
        switch (passing) {
        case argument::passing::two_words:
            *next++ = low_half(value);
            *next++ = high_half(value);
            break;
        case argument::passing::narrowed_status:
            *next++ = narrow_firmware_status(static_cast<status>(value));
            break;
        case argument::passing::word_output:
            *pointer_at<u64>(value) &= UINT32_MAX;
            [[fallthrough]];
        case argument::passing::one_word:
            // A size that no word can hold has to be refused, not cut to one that the firmware grants.
            *next++ = low_half(std::min<u64>(value, UINT32_MAX));
            break;
        }
    }
    return hw::call_firmware_32(function, words[0], words[1], words[2], words[3], words[4], words[5], words[6],
                                words[7]);
}

} // namespace

u64 load_firmware_word(const void* array, usize index) {
    const u8* place = static_cast<const u8*>(array) + index * firmware_word_size();
    return native_firmware_flag ? load_unaligned<u64>(place) : load_unaligned<u32>(place);
}

void store_firmware_word(void* array, usize index, u64 value) {
    u8* place = static_cast<u8*>(array) + index * firmware_word_size();
    if (native_firmware_flag)
        store_unaligned(place, value);
    else
        store_unaligned(place, low_half(value));
}

u64 structure::word(member field) const {
    return load_firmware_word(place_of(field));
}

u64 structure::call_for_word(member function, std::initializer_list<argument> arguments) const {
    const u64 address = word(function);
    return native_firmware_flag ? call_native(address, arguments) : call_mixed(low_half(address), arguments);
}

status structure::call(member function, std::initializer_list<argument> arguments) const {
    const u64 result = call_for_word(function, arguments);
    return native_firmware_flag ? static_cast<status>(result) : widen_firmware_status(low_half(result));
}

} // namespace korva::efi
