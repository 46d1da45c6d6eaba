# zstd twice: the stock library for host programs, and the decoder compiled from source for the image. The stock one
# uses SSE, the red zone and a stack protector, none of which the image has.

find_library(KORVA_STOCK_ZSTD NAMES libzstd.a zstd REQUIRED)
add_library(stock_zstd INTERFACE)
target_link_libraries(stock_zstd INTERFACE ${KORVA_STOCK_ZSTD})
target_compile_definitions(stock_zstd INTERFACE ZSTD_STATIC_LINKING_ONLY=)

set(zstd_source ${KORVA_ZSTD_SOURCE})
if(NOT zstd_source)
    set(zstd_source ${PROJECT_BINARY_DIR}/zstd)
    if(NOT EXISTS ${zstd_source})
        execute_process(COMMAND ${PROJECT_SOURCE_DIR}/cmake/fetch_zstd.sh ${zstd_source} RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "Cannot download the zstd source. Unpack zstd 1.5.4 or later (a release from "
                                "https://github.com/facebook/zstd/releases, or `apt-get source libzstd` where deb-src "
                                "lines are set) and run\n"
                                "  cmake -G Ninja -B build -D KORVA_ZSTD_SOURCE=/that/folder")
        endif()
    endif()
endif()
if(NOT EXISTS ${zstd_source}/lib/zstd.h)
    message(FATAL_ERROR "${zstd_source} is no zstd source folder: it has no lib/zstd.h")
endif()
file(STRINGS ${zstd_source}/lib/zstd.h zstd_version_lines REGEX "^#define ZSTD_VERSION_(MAJOR|MINOR|RELEASE) ")
string(REGEX REPLACE "[^;]* ([0-9]+);[^;]* ([0-9]+);[^;]* ([0-9]+)" "\\1.\\2.\\3" zstd_version "${zstd_version_lines}")
if(zstd_version VERSION_LESS 1.5.4)
    message(FATAL_ERROR "${zstd_source} holds zstd ${zstd_version}; the image needs 1.5.4 or later")
endif()

set(decoder_sources
    common/entropy_common.c
    common/error_private.c
    common/fse_decompress.c
    common/xxhash.c
    common/zstd_common.c
    decompress/huf_decompress.c
    decompress/huf_decompress_amd64.S
    decompress/zstd_ddict.c
    decompress/zstd_decompress.c
    decompress/zstd_decompress_block.c)
list(TRANSFORM decoder_sources PREPEND ${zstd_source}/lib/)

add_library(image_zstd STATIC ${decoder_sources})
target_link_libraries(image_zstd PRIVATE freestanding)
target_include_directories(image_zstd SYSTEM PUBLIC ${zstd_source}/lib)
# One Huffman decoder of the two, and one sequence decoder, save 40 KiB and cost no time that the benchmark can see.
target_compile_definitions(image_zstd
    INTERFACE ZSTD_STATIC_LINKING_ONLY=
    PRIVATE HUF_FORCE_DECOMPRESS_X1 ZSTD_FORCE_DECOMPRESS_SEQUENCES_SHORT
            ZSTD_NO_INTRINSICS ZSTD_LEGACY_SUPPORT=0 ZSTD_TRACE=0 NDEBUG)
# -Os would take nearly twice the time. -fbuiltin lets the decoder's small fixed copies be inlined.
target_compile_options(image_zstd PRIVATE
    -O2 -fbuiltin -fPIE -fvisibility=hidden "SHELL:-include \"${PROJECT_SOURCE_DIR}/loader/zstd_environment.h\"")
