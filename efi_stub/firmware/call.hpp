// The one way to read and call the firmware, whether it is 64-bit or, in mixed mode, 32-bit.
//
// A firmware table is an empty class derived from `structure`, and a pointer to one is the firmware's own pointer. The
// class describes the table once, as a `layout` over the word size, and has a method for each member that the stub
// uses. The types of a method's arguments say how they travel to 32-bit firmware.
#pragma once

#include "efi_stub/firmware/status.hpp"
#include "runtime/efi_records.hpp"

#include <initializer_list>
#include <type_traits>

namespace korva {

// 1, or 0 once a 32-bit entry has set up mixed mode.
extern "C" u8 native_firmware_flag;

} // namespace korva

namespace korva::efi {

using handle = struct opaque_handle*;
using event = struct opaque_event*;

// The size of a pointer or a UINTN.
inline usize firmware_word_size() {
    return native_firmware_flag ? sizeof(u64) : sizeof(u32);
}

// The last byte that the firmware can address.
inline u64 highest_firmware_address() {
    return native_firmware_flag ? UINT64_MAX : UINT32_MAX;
}

// For arrays of pointers.
u64 load_firmware_word(const void* array, usize index = 0);
void store_firmware_word(void* array, usize index, u64 value);

// A UINTN argument, since a bare u64 is a UINT64.
enum class uintn : u64 {};

// A variable that the firmware takes for a UINTN.
struct uintn_at {
    u64* variable;
};

// How an argument travels to 32-bit firmware.
enum class passing : u32 {
    none,
    one_word,
    two_words,
    narrowed_status,
    word_output, // the address of a 64-bit variable, of which the firmware writes only the low half
};
constexpr unsigned bits_per_passing = 3;

template <class T>
constexpr passing passing_of() {
    if (std::is_same_v<T, u64>)
        return passing::two_words;
    if (std::is_same_v<T, status>)
        return passing::narrowed_status;
    if (std::is_same_v<T, uintn_at> || std::is_pointer_v<std::remove_pointer_t<T>>)
        return passing::word_output;
    return passing::one_word;
}

template <class T>
u64 value_of(T argument) {
    if constexpr (std::is_same_v<T, uintn_at>)
        return address_of(argument.variable);
    else if constexpr (std::is_convertible_v<T, const void*>)
        return address_of<const void>(argument);
    else
        return static_cast<u64>(argument);
}

constexpr usize most_arguments = 5;
constexpr usize most_words = 8;

// The `passing` of each argument, the first in the lowest bits.
template <class... Arguments>
consteval u32 pack_passings() {
    static_assert(sizeof...(Arguments) <= most_arguments);
    static_assert(((passing_of<Arguments>() == passing::two_words ? 2 : 1) + ...) <= most_words);
    u32 packed = 0;
    unsigned shift = 0;
    for (const passing each : {passing_of<Arguments>()...}) {
        packed |= static_cast<u32>(each) << shift;
        shift += bits_per_passing;
    }
    return packed;
}

// Where a member lies in the two layouts of its table.
struct member {
    u16 offset_64;
    u16 offset_32;

    bool operator==(const member&) const = default;
};

// Inside a class derived from `structure`.
#define EFI_MEMBER(name) (member{offsetof(layout<u64>, name), offsetof(layout<u32>, name)})

class structure {
public:
    structure() = delete;
    structure(const structure&) = delete;

protected:
    // A member that has the same width in both layouts.
    template <class T>
    T fixed(member field) const {
        return load_unaligned<T>(place_of(field));
    }

    // A pointer or a UINTN.
    u64 word(member field) const;

    template <member function, class... Arguments>
    status call(Arguments... arguments) const {
        return invoke_for_status(shape_of<function, Arguments...>(), value_of(arguments)...);
    }

    template <member function, class... Arguments>
    u64 call_for_word(Arguments... arguments) const {
        return invoke_for_word(shape_of<function, Arguments...>(), value_of(arguments)...);
    }

private:
    // All that is known of a call at compile time, in one immediate: a call site is hardly larger than a plain one.
    struct call_shape {
        u32 offset_64 : 9;
        u32 offset_32 : 8;
        u32 passings : 15;

        member function() const { return {u16(offset_64), u16(offset_32)}; }
    };
    static_assert(most_arguments * bits_per_passing <= 15);

    template <member function, class... Arguments>
    static constexpr call_shape shape_of() {
        static_assert(function.offset_64 < bit(9) && function.offset_32 < bit(8));
        return {function.offset_64, function.offset_32, pack_passings<Arguments...>()};
    }

    // The arguments are all u64.
    status invoke_for_status(call_shape shape, ...) const;
    u64 invoke_for_word(call_shape shape, ...) const;

    const u8* place_of(member field) const;
};

} // namespace korva::efi
