#include "tools/packer.hpp"

#include "tools/kernel.hpp"

#include <algorithm>
#include <memory>
#include <zstd.h>

namespace korva::tools {
namespace {

// Where the kernel's file-backed bytes end, counted from its start.
u64 stored_length(const checked_kernel& kernel) {
    u64 length = sizeof(elf::file_header);
    for (const elf::program_header& segment : kernel.segments)
        if (segment.p_filesz != 0)
            length = std::max(length, segment.p_paddr - link_base + segment.p_filesz);
    return length;
}

void append_list(bytes& image, const std::vector<relocation_entry>& list) {
    append(image, relocation_entry{0});
    for (const relocation_entry entry : list)
        append(image, entry);
}

// Every byte is stored at the offset where it runs, so that unpacking moves next to nothing:
//
//   ELF header | the kernel, less its first 64 bytes | those 64 bytes | program headers | relocation lists
//
// The one real move brings the displaced bytes home over the header. It touches no other segment and nothing behind
// the kernel, which is what the unpack routine relies on.
bytes make_payload_image(const elf_file& file, const checked_kernel& kernel) {
    constexpr u64 header_size = sizeof(elf::file_header);
    bytes image(align_up(stored_length(kernel), alignof(elf::program_header)));

    std::vector<elf::program_header> segments = kernel.segments;
    for (elf::program_header& segment : segments) {
        if (segment.p_filesz == 0) {
            segment.p_offset = 0;
            continue;
        }
        const u64 offset = segment.p_paddr - link_base;
        std::ranges::copy(file.range(segment.p_offset, segment.p_filesz), &image[offset]);
        segment.p_offset = offset;
    }

    elf::program_header displaced = segments.front();
    displaced.p_offset = image.size();
    displaced.p_filesz = displaced.p_memsz = std::min(header_size, displaced.p_filesz);
    displaced.p_align = 0;
    append(image, load_unaligned<elf::file_header>(image.data()));

    elf::program_header& rest = segments.front();
    rest.p_offset += displaced.p_filesz;
    rest.p_vaddr += displaced.p_filesz;
    rest.p_paddr += displaced.p_filesz;
    rest.p_filesz -= displaced.p_filesz;
    rest.p_memsz -= displaced.p_filesz;
    segments.insert(segments.begin(), displaced);

    elf::file_header header = file.header;
    header.e_phoff = image.size();
    header.e_phnum = static_cast<u16>(segments.size());
    header.e_shoff = header.e_shentsize = header.e_shnum = header.e_shstrndx = 0;
    store_unaligned(image.data(), header);

    for (const elf::program_header& segment : segments)
        append(image, segment);
    append_list(image, kernel.relocations_64);
    append_list(image, kernel.relocations_32);
    return image;
}

usize checked(usize result) {
    if (ZSTD_isError(result))
        throw refusal(std::string("cannot be compressed (") + ZSTD_getErrorName(result) + "); free some memory");
    return result;
}

} // namespace

bytes compress_payload(std::span<const u8> payload_image, compression_effort effort,
                       const progress_callback& on_progress) {
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    checked(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, effort.level));
    checked(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, effort.window_log));
    checked(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1));

    bytes frame(ZSTD_compressBound(payload_image.size()));
    ZSTD_outBuffer output{frame.data(), frame.size(), 0};
    ZSTD_inBuffer input{payload_image.data(), 0, 0};
    while (input.pos < payload_image.size()) {
        input.size = std::min(input.pos + mib, payload_image.size());
        checked(ZSTD_compressStream2(context.get(), &output, &input, ZSTD_e_continue));
        if (on_progress)
            on_progress(input.pos, payload_image.size());
    }
    if (checked(ZSTD_endStream(context.get(), &output)) != 0)
        throw std::logic_error("the frame outgrew the library's own bound");

    frame.resize(output.pos);
    append(frame, static_cast<u32>(payload_image.size()));
    return frame;
}

packed_kernel pack_kernel(bytes kernel_file, compression_effort effort, const progress_callback& on_progress) {
    const elf_file file(std::move(kernel_file));
    const checked_kernel kernel = check_kernel(file);
    const bytes image = make_payload_image(file, kernel);
    require_room_in_window(image.size());

    packed_kernel packed{compress_payload(image, effort, on_progress), {}};
    packed.description = {
        .sizes = {static_cast<u32>(packed.compressed_payload.size()), static_cast<u32>(image.size())},
        .layout = kernel.layout,
        .relocation_bound = stored_length(kernel) - sizeof(u32),
    };
    return packed;
}

} // namespace korva::tools
