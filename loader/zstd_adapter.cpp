#include "loader/zstd_adapter.hpp"

#include <zstd_errors.h>

namespace korva {
namespace {

// The library would fall back on malloc, which the image does not have.
bool is_complete(const ZSTD_customMem& allocator) {
    return allocator.customAlloc && allocator.customFree;
}

} // namespace

bool zstd_adapter_is_error(usize result) {
    return ZSTD_isError(result) != 0;
}

int zstd_adapter_error_code(usize result) {
    return ZSTD_getErrorCode(result);
}

const char* zstd_adapter_error_name(usize result) {
    return ZSTD_getErrorName(result);
}

usize zstd_adapter_context_size() {
    return ZSTD_estimateDCtxSize();
}

ZSTD_DCtx* zstd_adapter_init_context(void* workspace, usize size) {
    return workspace ? ZSTD_initStaticDCtx(workspace, size) : nullptr;
}

ZSTD_DCtx* zstd_adapter_create_context(ZSTD_customMem allocator) {
    return is_complete(allocator) ? ZSTD_createDCtx_advanced(allocator) : nullptr;
}

usize zstd_adapter_release_context(ZSTD_DCtx* context) {
    return ZSTD_freeDCtx(context);
}

ZSTD_DDict* zstd_adapter_create_dictionary(const void* bytes, usize length, ZSTD_customMem allocator) {
    if (!is_complete(allocator))
        return nullptr;
    return ZSTD_createDDict_advanced(bytes, length, ZSTD_dlm_byRef, ZSTD_dct_auto, allocator);
}

usize zstd_adapter_release_dictionary(ZSTD_DDict* dictionary) {
    return ZSTD_freeDDict(dictionary);
}

usize zstd_adapter_decompress(ZSTD_DCtx* context, void* destination, usize capacity, const void* source, usize length) {
    return ZSTD_decompressDCtx(context, destination, capacity, source, length);
}

usize zstd_adapter_decompress_with_dictionary(ZSTD_DCtx* context, void* destination, usize capacity, const void* source,
                                              usize length, const ZSTD_DDict* dictionary) {
    return ZSTD_decompress_usingDDict(context, destination, capacity, source, length, dictionary);
}

usize zstd_adapter_stream_workspace_size(usize window) {
    return ZSTD_estimateDStreamSize(window);
}

ZSTD_DStream* zstd_adapter_init_stream(usize /*window*/, void* workspace, usize size) {
    return zstd_adapter_init_context(workspace, size);
}

usize zstd_adapter_reset_stream(ZSTD_DStream* stream) {
    return ZSTD_DCtx_reset(stream, ZSTD_reset_session_only);
}

usize zstd_adapter_decompress_stream(ZSTD_DStream* stream, ZSTD_outBuffer* output, ZSTD_inBuffer* input) {
    return ZSTD_decompressStream(stream, output, input);
}

usize zstd_adapter_frame_size(const void* source, usize length) {
    return ZSTD_findFrameCompressedSize(source, length);
}

usize zstd_adapter_frame_header(ZSTD_frameHeader* header, const void* source, usize length) {
    return ZSTD_getFrameHeader(header, source, length);
}

} // namespace korva
