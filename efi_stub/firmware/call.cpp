#include "efi_stub/firmware/call.hpp"

#include "runtime/hardware.hpp"

#include <algorithm>
#include <stdarg.h>

namespace korva {

u8 native_firmware_flag = 1;

} // namespace korva

namespace korva::efi {
namespace {

passing take_passing(u32& packed) {
    const auto next = static_cast<passing>(packed % bit(bits_per_passing));
    packed >>= bits_per_passing;
    return next;
}

// In both conventions the caller clears the arguments away, so a function may be given more than it takes.

u64 call_native(u64 function, u32 passings, va_list arguments) {
    u64 values[most_arguments] = {};
    for (u64* next = values; take_passing(passings) != passing::none; ++next)
        *next = va_arg(arguments, u64);

    using firmware_function = u64 __attribute__((ms_abi)) (u64, u64, u64, u64, u64);
    return reinterpret_cast<firmware_function*>(function)(values[0], values[1], values[2], values[3], values[4]);
}

u32 call_mixed(u32 function, u32 passings, va_list arguments) {
    u32 words[most_words] = {};
    u32* next = words;
    for (passing how; (how = take_passing(passings)) != passing::none;) {
        const u64 value = va_arg(arguments, u64);
        if (how == passing::word_output)
            *pointer_at<u64>(value) &= UINT32_MAX;

        if (how == passing::two_words) {
            *next++ = low_half(value);
            *next++ = high_half(value);
        } else if (how == passing::narrowed_status) {
            *next++ = narrow_firmware_status(static_cast<status>(value));
        } else {
            // A size that no word can hold has to be refused, not cut to one that the firmware grants.
            *next++ = low_half(std::min<u64>(value, UINT32_MAX));
        }
    }
    return hw::call_firmware_32(function, words[0], words[1], words[2], words[3], words[4], words[5], words[6],
                                words[7]);
}

u64 call_firmware(u64 function, u32 passings, va_list arguments) {
    return native_firmware_flag ? call_native(function, passings, arguments)
                                : call_mixed(low_half(function), passings, arguments);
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

const u8* structure::place_of(member field) const {
    return pointer_at(address_of(this) + (native_firmware_flag ? field.offset_64 : field.offset_32));
}

u64 structure::word(member field) const {
    return load_firmware_word(place_of(field));
}

u64 structure::invoke_for_word(call_shape shape, ...) const {
    va_list arguments;
    va_start(arguments, shape);
    const u64 result = call_firmware(word(shape.function()), shape.passings, arguments);
    va_end(arguments);
    return result;
}

status structure::invoke_for_status(call_shape shape, ...) const {
    va_list arguments;
    va_start(arguments, shape);
    const u64 result = call_firmware(word(shape.function()), shape.passings, arguments);
    va_end(arguments);
    return native_firmware_flag ? static_cast<status>(result) : widen_firmware_status(low_half(result));
}

} // namespace korva::efi
