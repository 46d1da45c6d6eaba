#include "runtime/assembly_constant.hpp"
#include "tests/support/direct_loader/direct_loader.hpp"

namespace korva::test {

void list_assembly_constants() {
    ASSEMBLY_VALUE(launch_entry, launch_block_address + offsetof(launch_block, entry));
    ASSEMBLY_VALUE(launch_record, launch_block_address + offsetof(launch_block, record));
    ASSEMBLY_VALUE(launch_cr3, launch_block_address + offsetof(launch_block, cr3));
    ASSEMBLY_VALUE(launch_cr4, launch_block_address + offsetof(launch_block, cr4));
}

} // namespace korva::test
