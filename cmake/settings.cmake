# What a builder may choose, with `cmake -D NAME=VALUE build`.

option(BUILD_TESTING "Build the tests" ON)
set(KORVA_ZSTD_SOURCE "" CACHE PATH "A zstd source folder, 1.5.4 or later; when empty, Debian's is downloaded")
set(KORVA_RELEASE "${PROJECT_VERSION}" CACHE STRING "The release that the version texts name")
set(KORVA_BUILDER "korva" CACHE STRING "The builder that the version texts name")
set(KORVA_SBAT_DISTRIBUTOR "korva,1,Korva,korva,${PROJECT_VERSION},https://korva.example/" CACHE STRING
    "The SBAT line of the distributor: component,generation,vendor,package,version,URL")
set(KORVA_SBAT_FORMAT_URL "https://korva.example/sbat" CACHE STRING "Where the SBAT format line says it is described")

if(NOT KORVA_SBAT_DISTRIBUTOR MATCHES "^[^,]+,[0-9]+,[^,]+,[^,]+,[^,]+,[^,]+$")
    message(FATAL_ERROR "KORVA_SBAT_DISTRIBUTOR needs six fields: component,generation,vendor,package,version,URL")
endif()

execute_process(COMMAND ${CMAKE_LINKER} --version OUTPUT_VARIABLE linker_version)
string(REGEX MATCH "^[^\n]*" linker_version "${linker_version}")

# The date can change without CMake running, so the header is looked at in every build, and rewritten when it differs.
set(KORVA_GENERATED ${PROJECT_BINARY_DIR}/generated)
add_custom_target(generated_sources
    COMMAND ${CMAKE_COMMAND}
        "-DSOURCE=${PROJECT_SOURCE_DIR}" "-DOUTPUT=${KORVA_GENERATED}/build_settings.hpp"
        "-DRELEASE=${KORVA_RELEASE}" "-DBUILDER=${KORVA_BUILDER}"
        "-DTOOLS=${CMAKE_CXX_COMPILER_ID} C++ ${CMAKE_CXX_COMPILER_VERSION}, ${linker_version}"
        "-DSBAT_DISTRIBUTOR=${KORVA_SBAT_DISTRIBUTOR}" "-DSBAT_FORMAT_URL=${KORVA_SBAT_FORMAT_URL}"
        -P ${PROJECT_SOURCE_DIR}/cmake/write_build_settings.cmake
    BYPRODUCTS ${KORVA_GENERATED}/build_settings.hpp
    COMMENT "Checking the build settings"
    VERBATIM)
