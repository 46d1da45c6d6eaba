#include "loader/unpack.hpp"

#include "loader/image_layout.hpp"
#include "loader/scratch_heap.hpp"
#include "runtime/elf.hpp"
#include "runtime/memory.hpp"
#include "runtime/report.hpp"

#include <span>
#include <zstd.h>
#include <zstd_errors.h>

namespace korva {
namespace {

const char* decoder_message(ZSTD_ErrorCode error) {
    switch (error) {
    case ZSTD_error_prefix_unknown:
        return "Input is not in the ZSTD format (wrong magic bytes)";
    case ZSTD_error_corruption_detected:
    case ZSTD_error_checksum_wrong:
    case ZSTD_error_dstSize_tooSmall:
        return "ZSTD-compressed data is corrupt";
    case ZSTD_error_memory_allocation:
        return "ZSTD decompressor ran out of memory";
    default:
        return "ZSTD-compressed data is probably corrupt";
    }
}

bool decompress_payload(u64 output, unpack_error_callback on_error) {
    const usize workspace_size = ZSTD_estimateDCtxSize();
    const scratch_array<u8> workspace(workspace_size);
    ZSTD_DCtx* zstd_dctx = workspace ? ZSTD_initStaticDCtx(workspace.get(), workspace_size) : nullptr;
    if (!zstd_dctx) {
        on_error("Out of memory while allocating zstd_dctx");
        return false;
    }

    const u64 expected = payload.sizes.payload_image_length;
    const u64 capacity = expected != 0 ? expected : UINT64_MAX - output;
    usize result = ZSTD_findFrameCompressedSize(compressed_payload, payload.sizes.compressed_payload_length);
    if (!ZSTD_isError(result))
        result = ZSTD_decompressDCtx(zstd_dctx, pointer_at(output), capacity, compressed_payload, result);
    // The relocation lists are found from the expected end, where a short frame leaves stale memory.
    if (result < expected)
        result = -usize{ZSTD_error_corruption_detected};

    if (ZSTD_isError(result)) {
        report_decoder_failure(result, on_error);
        return false;
    }
    return true;
}

// Returns the entry point's offset. The headers are copied first, since the segments land on top of them.
u64 place_segments(u64 output) {
    const auto header = load_unaligned<elf::file_header>(pointer_at(output));
    if (header.e_magic != elf::magic)
        halt_with_error("Kernel is not a valid ELF file");

    const scratch_array<elf::program_header> phdrs(header.e_phnum);
    if (!phdrs)
        halt_with_error("Failed to allocate space for phdrs");
    const std::span segments(phdrs.get(), header.e_phnum);
    memcpy(segments.data(), pointer_at(output + header.e_phoff), segments.size_bytes());

    for (const elf::program_header& segment : segments) {
        if (segment.p_type != elf::PT_LOAD)
            continue;
        if (!is_aligned(segment.p_align, large_page_size))
            halt_with_error("Alignment of LOAD segment isn't multiple of 2MB");
        memmove(pointer_at(output + segment.p_paddr - link_base), pointer_at(output + segment.p_offset),
                segment.p_filesz);
    }
    return header.e_entry - link_base;
}

// Adds `delta` to each `Field` that the list before `end` names. Returns the place of the list's terminator.
template <class Field>
const u8* apply_relocation_list(u64 output, const u8* end, u64 delta, const char* message_when_outside) {
    const u64 bound = payload.relocation_bound;
    for (;;) {
        end -= sizeof(relocation_entry);
        const i64 entry = load_unaligned<relocation_entry>(end);
        if (entry == 0)
            return end;
        const u64 offset = entry - kernel_virtual_base;
        if (offset > bound)
            halt_with_error(message_when_outside);
        u8* field = pointer_at(output + offset);
        store_unaligned(field, static_cast<Field>(load_unaligned<Field>(field) + delta));
    }
}

void relocate_kernel(u64 output, u64 delta) {
    const u8* end = pointer_at(output + payload.sizes.payload_image_length);
    end = apply_relocation_list<u32>(output, end, delta, "32-bit relocation outside of kernel!\n");
    apply_relocation_list<u64>(output, end, delta, "64-bit relocation outside of kernel!\n");
}

} // namespace

int report_decoder_failure(u64 result, unpack_error_callback on_error) {
    on_error(decoder_message(ZSTD_getErrorCode(result)));
    return -1;
}

u64 unpack_kernel_image(u64 output, u64 virtual_base, unpack_error_callback on_error) {
    if (scratch_heap.heap_start == 0)
        scratch_heap_set_bounds();

    if (!decompress_payload(output, on_error))
        return unpack_failed;
    const u64 entry_offset = place_segments(output);
    if (virtual_base != link_base)
        relocate_kernel(output, virtual_base - link_base);
    return entry_offset;
}

} // namespace korva
