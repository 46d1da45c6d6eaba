#include "efi_stub/load_options.hpp"

#include "efi_stub/firmware/guards.hpp"
#include "efi_stub/log.hpp"
#include "efi_stub/measurement.hpp"
#include "runtime/character_class.hpp"
#include "runtime/format.hpp"

namespace korva::efi {
namespace {

// UEFI 2.10, 3.1.3. A description, a list of device paths and the optional data follow.
struct [[gnu::packed]] load_option_header {
    u32 attributes;
    u16 file_path_list_length;
};
static_assert(sizeof(load_option_header) == 6);

constexpr u32 LOAD_OPTION_ACTIVE = bit(0);
constexpr u32 LOAD_OPTION_HIDDEN = bit(3);
constexpr u32 LOAD_OPTION_CATEGORY = 0x1f00;

bool load_option_warned;
bool optional_data_warned;

// Reads records from the front of some bytes.
struct byte_reader {
    const u8* next;
    u32 left;

    bool skip(u32 count) {
        if (count > left)
            return false;
        next += count;
        left -= count;
        return true;
    }

    template <class T>
    bool take(T* value) {
        if (!skip(sizeof(T)))
            return false;
        *value = load_unaligned<T>(next - sizeof(T));
        return true;
    }
};

bool skip_description(byte_reader& reader) {
    for (char16_t unit; reader.take(&unit);)
        if (unit == 0)
            return true;
    return false;
}

bool skip_device_path(byte_reader& reader) {
    for (device_path node; reader.take(&node);) {
        if (node.length < sizeof node || !reader.skip(node.length - sizeof node))
            return false;
        if ((node.type & device_path_end) == device_path_end && node.sub_type == end_entire_path)
            return true;
    }
    return false;
}

// False unless the bytes are an EFI_LOAD_OPTION in every respect.
bool skip_to_optional_data(byte_reader& reader) {
    load_option_header header;
    if (!reader.take(&header) ||
        (header.attributes & ~(LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN | LOAD_OPTION_CATEGORY)))
        return false;
    if (!skip_description(reader))
        return false;
    const u8* path_list = reader.next;
    return skip_device_path(reader) && reader.next - path_list == header.file_path_list_length;
}

// How many bytes of UTF-8 the command line gets.
u32 command_line_length(const option_text& text) {
    u32 bytes = 0;
    u32 before_last_blank = 0;
    bool quoted = false;
    for (usize i = 0; i < text.length && text.units[i] != 0 && text.units[i] != u'\n'; ++i) {
        u32 character = text.units[i];
        if (character == u'"')
            quoted = !quoted;
        else if (character < 0x80 && !quoted && is_blank(static_cast<char>(character)))
            before_last_blank = bytes;

        if (is_high_surrogate(character)) {
            if (i + 1 == text.length)
                break;
            if (is_low_surrogate(text.units[i + 1]))
                character = join_surrogates(character, text.units[++i]);
        }
        bytes += utf8_length(character);
        if (bytes > max_command_line_length) {
            stub_log(AS_ERROR "ERROR: Command line is too long: truncated to %d bytes\n", before_last_blank);
            return before_last_blank;
        }
    }
    return bytes;
}

} // namespace

void unwrap_load_option(const u8** options, u32* size) {
    byte_reader reader{*options, *size};
    if (!*options || !skip_to_optional_data(reader))
        return;

    if (!std::exchange(load_option_warned, true))
        stub_log(AS_WARNING "WARNING: [Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION descriptor\n");
    if (!std::exchange(optional_data_warned, true))
        stub_log(AS_WARNING "WARNING: [Firmware Bug]: Using OptionalData as a workaround\n");
    *options = reader.left != 0 ? reader.next : nullptr;
    *size = reader.left;
}

option_text unwrapped_options(const loaded_image_protocol& image) {
    const u8* options = image.load_options();
    u32 size = image.load_options_size();
    unwrap_load_option(&options, &size);
    return {reinterpret_cast<const utf16_unit*>(options), options ? size / sizeof(char16_t) : 0};
}

char* command_line_from_load_options(const loaded_image_protocol& image) {
    if (const u32 size = image.load_options_size(); size != 0)
        measure_into_pcr(address_of(image.load_options()), size, load_options_event_row);

    const option_text text = unwrapped_options(image);
    const u32 length = command_line_length(text);
    pool_buffer<char> command_line;
    if (failed(command_line.allocate(length + 1)))
        return nullptr;
    bounded_format(command_line.get(), length + 1, "%.*ls", length, text.units);
    return command_line.release();
}

} // namespace korva::efi
