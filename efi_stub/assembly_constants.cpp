#include "efi_stub/firmware/status.hpp"
#include "runtime/assembly_constant.hpp"
#include "runtime/processor.hpp"

namespace korva {

void list_assembly_constants() {
    ASSEMBLY_VALUE(EFI_UNSUPPORTED_32, efi::narrow_firmware_status(efi::EFI_UNSUPPORTED));
    ASSEMBLY_CONSTANT(cpuid_extended_features);
    ASSEMBLY_VALUE(feature_long_mode, required_extended_features);

    ASSEMBLY_CONSTANT(page_size);
    ASSEMBLY_CONSTANT(large_page_size);
    ASSEMBLY_VALUE(mixed_table_flags, entry_present | entry_writable);
    ASSEMBLY_VALUE(mixed_leaf_flags, entry_present | entry_writable | entry_large);
    ASSEMBLY_VALUE(mixed_code_low, low_half(descriptor_code_64 | descriptor_accessed));
    ASSEMBLY_VALUE(mixed_code_high, high_half(descriptor_code_64 | descriptor_accessed));

    ASSEMBLY_CONSTANT(cr0_paging);
    ASSEMBLY_VALUE(cr0_without_paging, ~cr0_paging);
    ASSEMBLY_CONSTANT(cr4_pae);
    ASSEMBLY_CONSTANT(msr_efer);
    ASSEMBLY_CONSTANT(efer_long_mode);
}

} // namespace korva
