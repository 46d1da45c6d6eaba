// How the model fails a guest: where real hardware would fault, corrupt data or leak it, the run ends with the reason.
#pragma once

#include "runtime/types.hpp"

#include <stdexcept>

namespace korva::test {

struct broken_rule : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline void enforce(bool holds, const char* otherwise) {
    if (!holds)
        throw broken_rule(otherwise);
}

// Bits `high` down to `low`, as the manuals write a field.
constexpr u64 field(u64 value, unsigned high, unsigned low) {
    return value << (63 - high) >> (63 - high + low);
}

} // namespace korva::test
