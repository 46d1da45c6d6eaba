/* Included ahead of every zstd source file. It stands in for the library's heap: the image has none, and the decoder
   lives in a workspace or uses its caller's allocator. */
#pragma once

#define ZSTD_DEPS_MALLOC
#define ZSTD_malloc(size) ((void)(size), (void*)0)
#define ZSTD_calloc(count, size) ((void)(count), (void)(size), (void*)0)
#define ZSTD_free(block) ((void)(block))
