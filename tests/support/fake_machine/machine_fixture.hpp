// The fixture of host tests: each starts on a machine just switched on.
#pragma once

#include "tests/support/fake_machine/fake_machine.hpp"

#include <gmock/gmock.h>

namespace korva::test {

class machine_test : public ::testing::Test {
protected:
    machine_test() { reset_machine(); }
};

// What `print_boot_warning` and `halt_with_error` make of a message.
inline std::string as_warning(const std::string& message) {
    return "\n\n" + message + "\n\n";
}

inline std::string as_fatal(const std::string& message) {
    return as_warning(message) + " -- System halted";
}

} // namespace korva::test
