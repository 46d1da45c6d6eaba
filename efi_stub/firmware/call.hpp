// The one way to read and call the firmware, whether it is 64-bit or, in mixed mode, 32-bit.
//
// A firmware table is an empty class derived from `structure`, and a pointer to one is the firmware's own pointer. The
// class describes the table once, as a `layout` over the word size, and has a method for each member that the stub
// uses. The types of a method's arguments say how they travel to 32-bit firmware.
#pragma once

#include "efi_stub/firmware/status.hpp"
#include "runtime/efi_records.hpp"

#include <initializer_list>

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
struct uintn {
    u64 value;
};

// A variable that the firmware takes for a UINTN.
struct uintn_at {
    u64* variable;
};

// An enumeration, a BOOLEAN or an integer of up to 32 bits.
template <class T>
concept small_value = sizeof(T) <= sizeof(u32);

struct argument {
    enum class passing : u8 {
        one_word,
        two_words,
        narrowed_status,
        word_output, // the address of a 64-bit variable, of which 32-bit firmware writes only the low half
    };

    u64 value;
    passing in_mixed_mode;

    argument(u64 number) : value(number), in_mixed_mode(passing::two_words) {}
    argument(uintn number) : value(number.value), in_mixed_mode(passing::one_word) {}
    argument(status result) : value(static_cast<u64>(result)), in_mixed_mode(passing::narrowed_status) {}
    argument(const void* pointer) : value(address_of(pointer)), in_mixed_mode(passing::one_word) {}
    argument(uintn_at output) : value(address_of(output.variable)), in_mixed_mode(passing::word_output) {}

    template <class T>
    argument(T** output) : value(address_of(output)), in_mixed_mode(passing::word_output) {}

    template <small_value Small>
    argument(Small number) : value(static_cast<u32>(number)), in_mixed_mode(passing::one_word) {}
};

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

    // At most five arguments, which make at most eight 32-bit words.
    status call(member function, std::initializer_list<argument> arguments) const;
    u64 call_for_word(member function, std::initializer_list<argument> arguments) const;

private:
    const u8* place_of(member field) const {
        return pointer_at(address_of(this) + (native_firmware_flag ? field.offset_64 : field.offset_32));
    }
};

} // namespace korva::efi
