/*
 * Gives assembly code the C++ side's structure offsets, sizes, selectors and register bits under
 * fixed names. Offsets and sizes come from offsetof and sizeof, so a changed structure changes
 * these values with it. Masks that the assembly needs in one piece, or as a bit position, are
 * combined or converted here.
 */
#include "loader/image_layout.hpp"
#include "loader/paging_levels.hpp"
#include "loader/register_frame.hpp"
#include "runtime/assembly_constant.hpp"
#include "runtime/boot_parameters.hpp"
#include "runtime/processor.hpp"

#include <bit>

namespace korva {

void list_assembly_constants() {
    ASSEMBLY_VALUE(record_entry_scratch_word, offsetof(boot_parameters, entry_scratch_word));
    ASSEMBLY_VALUE(record_load_alignment, HEADER_OFFSET(load_alignment));
    ASSEMBLY_VALUE(record_working_area_size, HEADER_OFFSET(working_area_size));
    ASSEMBLY_VALUE(frame_error_code, offsetof(saved_register_frame, error_code));
    ASSEMBLY_VALUE(trampoline_size, sizeof(trampoline_image));
    ASSEMBLY_VALUE(trampoline_code_size, sizeof(trampoline_image::code));

    ASSEMBLY_CONSTANT(link_base);
    ASSEMBLY_CONSTANT(long_mode_entry_offset);
    ASSEMBLY_CONSTANT(compressed_payload_offset);
    ASSEMBLY_CONSTANT(head_stack_size);
    ASSEMBLY_CONSTANT(head_table_pool_size);
    ASSEMBLY_CONSTANT(entry_tables_size);
    ASSEMBLY_CONSTANT(page_size);
    ASSEMBLY_CONSTANT(large_page_size);

    // A selector is an offset into the descriptor table, so the assembly must put each descriptor
    // in the slot that its selector names.
    ASSEMBLY_CONSTANT(selector_code_32);
    ASSEMBLY_CONSTANT(selector_code_64);
    ASSEMBLY_CONSTANT(selector_data);
    ASSEMBLY_CONSTANT(selector_task_state);
    ASSEMBLY_CONSTANT(descriptor_code_32);
    ASSEMBLY_CONSTANT(descriptor_code_64);
    ASSEMBLY_CONSTANT(descriptor_data);

    // The processor grants user access only if each level allows it. The leaf flags below leave
    // the user bit out, so the pages stay closed to user mode.
    ASSEMBLY_VALUE(entry_table_flags, entry_present | entry_writable | entry_user);
    ASSEMBLY_VALUE(entry_leaf_flags, entry_present | entry_writable | entry_large | entry_global);
    // Paging may not be switched on without protection, so a value loaded in one go needs both
    // bits.
    ASSEMBLY_VALUE(cr0_long_mode, cr0_protection | cr0_monitor_coprocessor | cr0_extension_type | cr0_numeric_error |
                                      cr0_write_protect | cr0_alignment_mask | cr0_paging);
    // Bit instructions take a position instead of a mask: paging is bit 31 of CR0, so 0x80000000
    // becomes 31.
    ASSEMBLY_VALUE(cr0_paging_position, std::countr_zero(cr0_paging));
    ASSEMBLY_VALUE(cr4_la57_position, std::countr_zero(cr4_la57));
    ASSEMBLY_VALUE(efer_long_mode_position, std::countr_zero(efer_long_mode));
    ASSEMBLY_CONSTANT(cr4_pae);
    ASSEMBLY_CONSTANT(cr4_machine_check);
    ASSEMBLY_CONSTANT(cr4_la57);
    ASSEMBLY_CONSTANT(msr_efer);
    ASSEMBLY_CONSTANT(efer_long_mode);

    ASSEMBLY_CONSTANT(msr_misc_enable);
    // Model-specific registers are read and written as two 32-bit halves. This is bit 34, so it
    // shows up as bit 2 of the upper half.
    ASSEMBLY_VALUE(execute_disable_off_high, high_half(misc_enable_execute_disable_off));
    ASSEMBLY_CONSTANT(msr_amd_hwcr);
    ASSEMBLY_CONSTANT(hwcr_sse_disable);
    ASSEMBLY_CONSTANT(cpuid_extended_maximum);
    ASSEMBLY_CONSTANT(cpuid_extended_features);
    ASSEMBLY_CONSTANT(required_base_features);
    ASSEMBLY_CONSTANT(required_sse_features);
    ASSEMBLY_CONSTANT(required_extended_features);
    // CPUID leaf 0 returns the vendor's twelve characters in the order EBX, EDX, ECX, four to a
    // register.
    ASSEMBLY_VALUE(amd_ebx, signature32("Auth"));
    ASSEMBLY_VALUE(amd_edx, signature32("enti"));
    ASSEMBLY_VALUE(amd_ecx, signature32("cAMD"));
    ASSEMBLY_VALUE(intel_ebx, signature32("Genu"));
    ASSEMBLY_VALUE(intel_edx, signature32("ineI"));
    ASSEMBLY_VALUE(intel_ecx, signature32("ntel"));
}

} // namespace korva
