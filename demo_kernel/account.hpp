// A readable account of the boot record, one "name: value" line for each fact.
#pragma once

#include "demo_kernel/kernel.hpp"

namespace demo {

void print_account(const hand_over& given);

} // namespace demo
