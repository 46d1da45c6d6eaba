#include "efi_stub/files.hpp"

#include "efi_stub/firmware/guards.hpp"
#include "efi_stub/load_options.hpp"
#include "efi_stub/log.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/pages.hpp"
#include "runtime/memory.hpp"
#include "runtime/strings.hpp"

#include <algorithm>

namespace korva::efi {
namespace {

constexpr usize longest_name = 255;

// GetInfo writes the file's own name over the one that it was opened by.
struct file_name_and_info {
    file_info info;
    char16_t name[longest_name + 1];
};
static_assert(sizeof(file_name_and_info) == 592);

void give_back_file(const file_protocol* file) {
    file->close();
}

using file_guard = guard<const file_protocol, give_back_file>;

const device_path_from_text_protocol* text_path_protocol;

// Some firmware fails on a large read.
u64 file_read_chunk() {
    return stub_nochunk ? UINT64_MAX : mib;
}

void advance(option_text& text, usize units) {
    text.units += units;
    text.length -= units;
}

// Moves past the option's next occurrence that has something after it.
bool skip_past_option(option_text& text, const char16_t* option, usize option_bytes) {
    const usize option_units = option_bytes / sizeof(char16_t);
    for (; text.length > option_units; advance(text, 1)) {
        if (bcmp(text.units, option, option_bytes) == 0) {
            advance(text, option_units);
            return true;
        }
    }
    return false;
}

void take_name(option_text& text, char16_t* name) {
    while (text.length != 0 && (*text.units == u'/' || *text.units == u'\\'))
        advance(text, 1);

    usize length = 0;
    for (; text.length != 0 && length < longest_name; advance(text, 1)) {
        const char16_t unit = *text.units;
        if (unit == 0 || unit == u'\n' || unit == u' ')
            break;
        name[length++] = unit;
    }
    name[length] = 0;
}

void take_name_from_node(const device_path& node, char16_t* name) {
    const usize bytes = std::max<usize>(node.length, sizeof node) - sizeof node;
    const usize length = std::min(bytes / sizeof(char16_t), longest_name);
    memcpy(name, &node + 1, length * sizeof(char16_t));
    name[length] = 0;
}

status open_root(const simple_file_system_protocol& file_system, file_guard* root) {
    const file_protocol* opened = nullptr;
    const status result = file_system.open_volume(&opened);
    if (failed(result))
        stub_log(AS_ERROR "ERROR: Failed to open volume\n");
    else
        root->reset(opened);
    return result;
}

// When `name` is a device path that leads to a file system, it is replaced by the file's name there.
status open_named_volume(char16_t* name, file_guard* root) {
    if (!text_path_protocol)
        text_path_protocol = find_protocol<device_path_from_text_protocol>();
    if (!text_path_protocol)
        return EFI_UNSUPPORTED;

    // Never freed: it is the firmware's own memory, which the kernel gets back with the rest.
    const device_path* path = text_path_protocol->convert_text_to_device_path(name);
    handle device = nullptr;
    if (!path || failed(boot_services().locate_device_path(simple_file_system_protocol::id, &path, &device)))
        return EFI_NOT_FOUND;
    const auto* file_system = find_protocol<simple_file_system_protocol>(device);
    if (!file_system)
        return EFI_NOT_FOUND;

    if (path->type != device_path_media || path->sub_type != media_file_path) {
        stub_log(AS_WARNING "WARNING: Unexpected device path node type: (%x, %x)\n", path->type, path->sub_type);
        return EFI_LOAD_ERROR;
    }
    take_name_from_node(*path, name);
    return open_root(*file_system, root);
}

status open_volume(const loaded_image_protocol& image, char16_t* name, file_guard* root) {
    if (const status result = open_named_volume(name, root); result != EFI_UNSUPPORTED && result != EFI_NOT_FOUND)
        return result;

    const simple_file_system_protocol* file_system = nullptr;
    if (const status result = boot_services().handle_protocol(image.device_handle(), &file_system); failed(result)) {
        stub_log(AS_ERROR "ERROR: Failed to handle fs_proto\n");
        return result;
    }
    return open_root(*file_system, root);
}

// Fills in `record->info`.
status open_file(const file_protocol& root, file_name_and_info* record, file_guard* file) {
    for (char16_t* unit = record->name; *unit != 0; ++unit)
        if (*unit == u'/')
            *unit = u'\\';

    const file_protocol* opened = nullptr;
    if (const status result = root.open(&opened, record->name, EFI_FILE_MODE_READ, 0); failed(result)) {
        stub_log(AS_ERROR "ERROR: Failed to open file: %ls\n", record->name);
        return result;
    }
    file->reset(opened);

    u64 size = sizeof *record;
    const status result = opened->get_info(file_info::id, &size, record);
    if (failed(result))
        stub_log(AS_ERROR "ERROR: Failed to get file info\n");
    return result;
}

// The files loaded so far.
struct file_area {
    u64 soft_limit;
    u64 hard_limit;
    page_guard pages;
    u64 total = 0;
};

status make_room(file_area& area, u64 size) {
    const u64 needed = saturating_add(area.total, size);
    if (needed > align_down(UINT64_MAX, page_size))
        return EFI_OUT_OF_RESOURCES;
    if (pages_for(needed) == pages_for(area.total))
        return EFI_SUCCESS;

    u64 larger = 0;
    status result = EFI_OUT_OF_RESOURCES;
    if (area.soft_limit < area.hard_limit)
        result = alloc_pages_below(needed, &larger, area.soft_limit);
    if (result == EFI_OUT_OF_RESOURCES)
        result = alloc_pages_below(needed, &larger, area.hard_limit);
    if (failed(result))
        return result;

    memcpy(pointer_at(larger), pointer_at(area.pages.address()), area.total);
    area.pages.reset(needed, larger);
    return EFI_SUCCESS;
}

status read_whole(const file_protocol& file, u64 destination, u64 size) {
    for (u64 done = 0; done < size;) {
        u64 count = std::min(size - done, file_read_chunk());
        if (const status result = file.read(&count, pointer_at(destination + done)); failed(result))
            return result;
        if (count == 0)
            return EFI_LOAD_ERROR;
        done += count;
    }
    return EFI_SUCCESS;
}

status append_file(const loaded_image_protocol& image, file_name_and_info* record, file_area& area) {
    file_guard root, file;
    if (const status result = open_volume(image, record->name, &root); failed(result))
        return result;
    if (const status result = open_file(*root.get(), record, &file); failed(result))
        return result;

    const u64 size = record->info.file_size;
    if (const status result = make_room(area, size); failed(result)) {
        stub_log(AS_ERROR "ERROR: Failed to allocate memory for files\n");
        return result;
    }
    if (const status result = read_whole(*file.get(), area.pages.address() + area.total, size); failed(result)) {
        stub_log(AS_ERROR "ERROR: Failed to read file\n");
        return result;
    }
    area.total += size;
    return EFI_SUCCESS;
}

} // namespace

status load_files_from_option(const loaded_image_protocol& image, const char16_t* option, i32 option_bytes,
                              u64 soft_limit, u64 hard_limit, u64* base, u64* length) {
    if (!base || !length)
        return EFI_INVALID_PARAMETER;

    file_area area{soft_limit, hard_limit, page_guard()};
    for (option_text text = unwrapped_options(image); skip_past_option(text, option, option_bytes);) {
        file_name_and_info record;
        take_name(text, record.name);
        if (const status result = append_file(image, &record, area); failed(result))
            return result;
    }
    *base = area.pages.release();
    *length = area.total;
    return area.total != 0 ? EFI_SUCCESS : EFI_NOT_READY;
}

} // namespace korva::efi
