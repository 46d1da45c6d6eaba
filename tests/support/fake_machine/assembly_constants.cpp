/*
 * Hands the payload's capacity and its description's size to assembly, which cannot evaluate C++.
 */
#include "runtime/assembly_constant.hpp"
#include "tests/support/fake_machine/fake_image.hpp"

namespace korva::test {

void list_assembly_constants() {
    ASSEMBLY_CONSTANT(fake_payload_capacity);
    ASSEMBLY_VALUE(payload_description_size, sizeof(payload_description));
}

} // namespace korva::test
