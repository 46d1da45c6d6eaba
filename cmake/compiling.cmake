# How the different kinds of code are compiled and linked.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_EXTENSIONS OFF)
include_directories(${PROJECT_SOURCE_DIR} ${KORVA_GENERATED})
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-Wall;-Wextra;-Werror>"
                    "$<$<COMPILE_LANGUAGE:ASM>:-Wa,--noexecstack,--fatal-warnings>")

# Code that runs on the bare machine. Exceptions and firmware interrupts would overwrite a red zone, and the vector
# registers are neither enabled nor saved.
add_library(freestanding INTERFACE)
target_compile_options(freestanding INTERFACE
    -g -ffreestanding -mgeneral-regs-only -mno-red-zone -fno-stack-protector -fcf-protection=none
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-strict-aliasing -fno-delete-null-pointer-checks
    -ffunction-sections -fdata-sections -U_FORTIFY_SOURCE
    "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti;-fno-threadsafe-statics>")

# Code that runs in a host test. The stub hands its locals' addresses to 32-bit firmware, so they stay on the real
# stack, below 4 GiB, whatever the address sanitiser's run-time options say: its fake stacks for finding uses after
# return lie higher.
set(KORVA_SANITISERS -fsanitize=address,undefined -fno-sanitize-recover=all)
add_library(sanitised INTERFACE)
target_compile_options(sanitised INTERFACE -g1 -fno-strict-aliasing ${KORVA_SANITISERS}
    "$<$<COMPILE_LANGUAGE:C,CXX>:$<IF:$<CXX_COMPILER_ID:Clang>,-fsanitize-address-use-after-return=never,--param=asan-use-after-return=0>>")
target_link_options(sanitised INTERFACE ${KORVA_SANITISERS})
if(KORVA_FUZZING) # see tests/fuzz
    target_compile_options(sanitised INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fsanitize=fuzzer-no-link>)
endif()

# Links a program for the bare machine with a linker script; further arguments are link options.
function(korva_link_freestanding target script)
    cmake_path(ABSOLUTE_PATH script)
    target_link_options(${target} PRIVATE
        -nostdlib -static -no-pie -T${script} LINKER:--build-id=none,--fatal-warnings,--no-warn-rwx-segments ${ARGN})
    set_target_properties(${target} PROPERTIES SUFFIX .elf LINK_DEPENDS ${script})
endfunction()

# The loaded bytes of a program, as the target <program>_binary.
function(korva_flat_binary program output)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${program}> ${output}
        DEPENDS ${program} VERBATIM)
    add_custom_target(${program}_binary ALL DEPENDS ${output})
endfunction()

# Has clang-tidy check the sources of these targets.
function(korva_lint)
    set_target_properties(${ARGN} PROPERTIES EXPORT_COMPILE_COMMANDS ON)
endfunction()

# Turns a C++ list of constants (see runtime/assembly_constant.hpp) into <folder>/<name>.inc.
# The driver is the assembler's, GCC also in the fuzzers' build: clang would rewrite the directives.
function(korva_assembly_constants source)
    cmake_path(ABSOLUTE_PATH source)
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE name)
    cmake_path(REMOVE_EXTENSION name)
    set(output ${KORVA_GENERATED}/${name})
    add_custom_command(OUTPUT ${output}.inc
        COMMAND ${CMAKE_ASM_COMPILER} -std=c++20 -O1 -I${PROJECT_SOURCE_DIR} -S ${source} -o ${output}.s
                -MD -MF ${output}.d -MQ ${output}.inc
        COMMAND sed -n "/^[[:space:]]*\\.equ /w ${output}.inc" ${output}.s
        DEPENDS ${source} DEPFILE ${output}.d VERBATIM)
    string(MAKE_C_IDENTIFIER ${name} target)
    add_custom_target(${target} DEPENDS ${output}.inc)
    add_dependencies(generated_sources ${target})
endfunction()
