#include "runtime/assembly_constant.hpp"
#include "runtime/processor.hpp"
#include "setup/bios.hpp"
#include "setup/image_headers.hpp"
#include "setup/layout.hpp"

namespace korva::setup {

void list_assembly_constants() {
    ASSEMBLY_VALUE(header_version_string_offset, HEADER_OFFSET(version_string_offset));
    ASSEMBLY_VALUE(header_load_options, HEADER_OFFSET(load_options));
    ASSEMBLY_VALUE(header_heap_end_offset, HEADER_OFFSET(setup_heap_end_offset));
    ASSEMBLY_VALUE(image_headers_size, sizeof(image_headers));
    ASSEMBLY_CONSTANT(heap_end_valid_bit);
    ASSEMBLY_CONSTANT(sector_size);
    ASSEMBLY_CONSTANT(compat_list_offset);
    ASSEMBLY_CONSTANT(setup_part_size);
    ASSEMBLY_CONSTANT(setup_signature_value);
    ASSEMBLY_CONSTANT(setup_stack_size);

    ASSEMBLY_VALUE(register_block_size, sizeof(bios_register_block));
    ASSEMBLY_CONSTANT(video_services);
    ASSEMBLY_CONSTANT(video_teletype);
    ASSEMBLY_CONSTANT(teletype_page_and_colour);

    ASSEMBLY_CONSTANT(cr0_protection);
    ASSEMBLY_CONSTANT(setup_selector_code);
    ASSEMBLY_CONSTANT(setup_selector_data);
    ASSEMBLY_CONSTANT(setup_selector_task_state);
}

} // namespace korva::setup
