// A function of the scripted firmware. It is written as a lambda with the parameters that the standard gives it; their
// types say how each arrives from 64-bit and from 32-bit code.
#pragma once

#include "tests/support/scripted_firmware/standard.hpp"

#include <functional>
#include <string>
#include <type_traits>

namespace korva::test::uefi {

// UINTN, a handle or an untyped pointer: as wide as the firmware.
struct word {
    u64 value;

    operator u64() const { return value; }
};

// The `This` of a protocol's member. It is checked, and left out of the record of calls.
struct self {};

// A pointer to a T of the caller's, which may be unaligned.
template <class T>
struct place {
    u64 address;
    unsigned word_size;

    explicit operator bool() const { return address != 0; }

    T get() const {
        T value{};
        std::memcpy(&value, pointer_at(address), size());
        return value;
    }

    void set(T value) const { std::memcpy(pointer_at(address), &value, size()); }
    usize size() const { return std::is_same_v<T, word> ? word_size : sizeof(T); }
};

class service {
public:
    enum class parameter { self, byte, four_bytes, eight_bytes, word };

    template <class Lambda>
    service(std::string_view name, Lambda lambda) : name(name) {
        bind(lambda, &Lambda::operator());
    }

    std::string_view name;
    std::vector<parameter> parameters;
    // Otherwise it returns a status.
    bool returns_pointer = false;
    std::function<u64(const u64* arguments, unsigned word_size)> body;
    // Where the table or protocol that holds it lies.
    u64 interface = 0;

private:
    template <class T>
    static constexpr parameter kind_of() {
        if constexpr (std::is_same_v<T, self>)
            return parameter::self;
        else if constexpr (std::is_class_v<T>)
            return parameter::word;
        else
            return sizeof(T) == 1 ? parameter::byte : sizeof(T) == 4 ? parameter::four_bytes : parameter::eight_bytes;
    }

    template <class T>
    static T convert(u64 value, unsigned word_size) {
        if constexpr (std::is_same_v<T, self>)
            return {};
        else if constexpr (requires { &T::word_size; })
            return {value, word_size};
        else
            return T{static_cast<std::conditional_t<std::is_class_v<T>, u64, T>>(value)};
    }

    template <class... Parameters, usize... index>
    static u64 call_with(const auto& lambda, [[maybe_unused]] const u64* arguments, [[maybe_unused]] unsigned word_size,
                         std::index_sequence<index...>) {
        return lambda(convert<Parameters>(arguments[index], word_size)...);
    }

    template <class Lambda, class Result, class... Parameters>
    void bind(Lambda lambda, Result (Lambda::*)(Parameters...) const) {
        parameters = {kind_of<Parameters>()...};
        returns_pointer = std::is_same_v<Result, word>;
        body = [lambda](const u64* arguments, unsigned word_size) {
            return call_with<Parameters...>(lambda, arguments, word_size, std::index_sequence_for<Parameters...>{});
        };
    }
};

} // namespace korva::test::uefi
