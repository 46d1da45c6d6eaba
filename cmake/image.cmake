# The protected-mode image's code, and the way from a kernel to a boot image.

# The same sources are compiled for the image and, against the fake machine, for the host tests.
add_library(image_code STATIC)
target_link_libraries(image_code PRIVATE freestanding image_zstd)
target_compile_options(image_code PRIVATE
    -Os -fPIE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include \"${PROJECT_SOURCE_DIR}/runtime/hidden_symbols.hpp\">")
korva_lint(image_code)

add_library(tested_code STATIC EXCLUDE_FROM_ALL)
target_link_libraries(tested_code PUBLIC sanitised stock_zstd)
target_compile_options(tested_code PRIVATE -O1)

add_dependencies(image_code generated_sources)
add_dependencies(tested_code generated_sources)

function(korva_sources)
    target_sources(image_code PRIVATE ${ARGN})
    target_sources(tested_code PRIVATE ${ARGN})
endfunction()

# The hardware seam, and assembly that no host could run.
function(korva_image_only_sources)
    target_sources(image_code PRIVATE ${ARGN})
endfunction()

# The image is compiled for size, but for the files that every byte or relocation of the kernel passes through.
function(korva_compile_for_speed)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY image_code PROPERTIES COMPILE_OPTIONS -O2)
endfunction()

# build/link_image turns a packed payload into a boot image; the target image_parts builds all that it needs.
set(KORVA_SETUP_BINARY ${PROJECT_BINARY_DIR}/setup/setup.bin)
set(KORVA_LINK_IMAGE ${PROJECT_BINARY_DIR}/link_image)
configure_file(cmake/link_image.sh.in ${KORVA_LINK_IMAGE} @ONLY FILE_PERMISSIONS
               OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(image_parts)
add_dependencies(image_parts image_code image_zstd setup_program_binary pack_payload finish_image)

# Makes build/<name>.img from a kernel target, and build/images/<name>/image.elf with its symbols.
function(korva_add_image name kernel)
    set(folder ${PROJECT_BINARY_DIR}/images/${name})
    set(packed ${folder}/compressed_payload.bin ${folder}/payload_description.bin)
    set(image ${PROJECT_BINARY_DIR}/${name}.img)
    add_custom_command(OUTPUT ${packed}
        COMMAND pack_payload $<TARGET_FILE:${kernel}> ${folder}
        DEPENDS ${kernel} pack_payload VERBATIM)
    add_custom_command(OUTPUT ${image} ${folder}/image.elf
        COMMAND ${KORVA_LINK_IMAGE} ${folder} ${image}
        DEPENDS ${packed} ${KORVA_LINK_IMAGE} ${KORVA_SETUP_BINARY} image_code image_zstd finish_image
                ${PROJECT_SOURCE_DIR}/loader/image.ld ${PROJECT_SOURCE_DIR}/loader/payload.S
        VERBATIM)
    add_custom_target(${name}_image ALL DEPENDS ${image})
    add_dependencies(${name}_image image_parts)
endfunction()
