// The zstd decoder for code that has other data than the payload to decode. Nothing here allocates, except through an
// allocator that the caller gives. Results are the library's: a length, or an error.
#pragma once

#include "runtime/types.hpp"

#include <zstd.h>

namespace korva {

bool zstd_adapter_is_error(usize result);
// 0 for a result that is no error.
int zstd_adapter_error_code(usize result);
const char* zstd_adapter_error_name(usize result);

usize zstd_adapter_context_size();
ZSTD_DCtx* zstd_adapter_init_context(void* workspace, usize size);
ZSTD_DCtx* zstd_adapter_create_context(ZSTD_customMem allocator);
usize zstd_adapter_release_context(ZSTD_DCtx* context);

// The dictionary refers to `bytes`, which must outlive it.
ZSTD_DDict* zstd_adapter_create_dictionary(const void* bytes, usize length, ZSTD_customMem allocator);
usize zstd_adapter_release_dictionary(ZSTD_DDict* dictionary);

usize zstd_adapter_decompress(ZSTD_DCtx* context, void* destination, usize capacity, const void* source, usize length);
usize zstd_adapter_decompress_with_dictionary(ZSTD_DCtx* context, void* destination, usize capacity, const void* source,
                                              usize length, const ZSTD_DDict* dictionary);

usize zstd_adapter_stream_workspace_size(usize window);
ZSTD_DStream* zstd_adapter_init_stream(usize window, void* workspace, usize size);
usize zstd_adapter_reset_stream(ZSTD_DStream* stream);
usize zstd_adapter_decompress_stream(ZSTD_DStream* stream, ZSTD_outBuffer* output, ZSTD_inBuffer* input);

// The compressed size of the first frame.
usize zstd_adapter_frame_size(const void* source, usize length);
// 0, the number of bytes still needed, or an error.
usize zstd_adapter_frame_header(ZSTD_frameHeader* header, const void* source, usize length);

} // namespace korva
