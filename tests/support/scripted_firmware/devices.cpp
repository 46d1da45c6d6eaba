/*
 * Simulates devices and tables that a UEFI application can find, so that a test can script what
 * they hold and check how they are used. An `add` puts its description into shared state, captures
 * that state in the functions it serves, lays out the protocol in the firmware's memory and
 * attaches it to a handle or a configuration table. The returned reference is that same state, so
 * the test can still change what a function reads when called, while whatever was laid out during
 * `add` stays fixed. Misuse is noted through `violate`, often without stopping the call.
 */
#include "tests/support/scripted_firmware/devices.hpp"

#include "tests/support/fake_machine/fake_machine.hpp"

#include <algorithm>
#include <memory>
#include <numeric>

namespace korva::test::uefi {
namespace {

// A device's services keep its state alive.
template <class T>
std::shared_ptr<T> share(T description) {
    return std::make_shared<T>(std::move(description));
}

// The usual way of filling a caller's buffer.
template <class Size>
status give(const bytes& contents, place<Size> size, u64 buffer) {
    // The room has to be read before the next line, which overwrites it with the size of the
    // contents.
    const u64 room = size.get();
    // The needed size is reported on failure too: with 10 bytes of contents and room for 4, the
    // caller reads back 10 and can come again with a larger buffer.
    size.set(Size{u32(contents.size())});
    // A null buffer is refused whatever room is claimed for it, even when the contents are empty.
    if (buffer == 0 || room < contents.size())
        return buffer_too_small;
    std::ranges::copy(contents, pointer_at(buffer));
    return success;
}

bytes controller_node(u32 number) {
    return device_path_node(1, 5, packed(number));
}

// EFI_FILE_PROTOCOL. All handles of a volume share their functions, so these look `This` up themselves.
struct open_files {
    struct file {
        std::u16string name;
        // Null for the root directory.
        const bytes* contents = nullptr;
        // Where the next read starts. It has to stay within the contents, because `read` subtracts
        // it from their size without a sign, so contents must not shrink below it while the file
        // is open.
        u64 position = 0;
    };

    firmware& owner;
    volume medium;
    // The bytes of the function table, of which each handle gets its own copy. They are filled in
    // after construction, because the functions in the table capture this object.
    bytes protocol{};
    std::map<u64, file> files{};

    // The address of the fresh copy serves as the handle. `keep` does not reuse addresses, so a
    // closed handle is not mistaken for a later one.
    u64 add(file opened) {
        const u64 handle = owner.keep(protocol);
        owner.open_objects.insert(handle);
        files[handle] = std::move(opened);
        return handle;
    }

    // An unknown handle and one of the wrong kind are both violations and give null. The test
    // compares "has no contents" with `directory`, so a root passes only for true and a file only
    // for false.
    file* find(u64 handle, bool directory) {
        if (files.contains(handle) && (files[handle].contents == nullptr) == directory)
            return &files[handle];
        owner.violate(directory ? "not an open directory" : "not an open file");
        return nullptr;
    }

    status open(u64 directory, place<word> handle, const std::u16string& name, u64 mode, u64 attributes) {
        if (mode != 1 || attributes != 0)
            owner.violate("not for reading only");
        // Recorded before the lookup, so names that turn out not to exist are listed as well.
        medium.opened.push_back(name);
        // `find` comes first, so a bad directory handle is noted whether or not the file exists.
        // The name is looked up exactly as given, with no path resolved.
        if (!find(directory, true) || (!medium.files.contains(name) && !medium.any_other_file))
            return not_found;
        // The handle points at the volume's own bytes, not at a copy. Map elements stay in place
        // when others are added, but the test must not remove this one while it is open.
        handle.set({add({name, medium.files.contains(name) ? &medium.files[name] : &*medium.any_other_file})});
        return success;
    }

    status close(u64 handle) {
        if (files.erase(handle) == 0)
            owner.violate("not open");
        owner.open_objects.erase(handle);
        return success;
    }

    status read(u64 handle, place<word> size, u64 buffer) {
        file* from = find(handle, false);
        if (!from)
            return device_error;
        // The smallest of the request, the rest of the file and the scripted limit. With 10 bytes,
        // a limit of 4 and requests for 8, the reads give 4, 4, 2 and then 0, which is a success
        // and marks the end.
        const u64 count = std::min({size.get().value, from->contents->size() - from->position, medium.longest_read});
        std::copy_n(from->contents->begin() + from->position, count, pointer_at(buffer));
        from->position += count;
        size.set({count});
        return success;
    }

    status get_info(u64 handle, const guid& type, place<word> size, u64 buffer) {
        const file* about = find(handle, false);
        if (!about || type != file_info_type)
            return unsupported;
        // A claimed size changes only this answer; `read` still stops at the true end of the
        // contents.
        const u64 file_size =
            medium.claimed_sizes.contains(about->name) ? medium.claimed_sizes[about->name] : about->contents->size();
        // Only what follows the last backslash is reported. Without one, `rfind` gives npos,
        // adding 1 wraps to 0, and the whole name is kept.
        const bytes name = packed(about->name.substr(about->name.rfind(u'\\') + 1), u'\0');
        const bytes times_and_attribute(3 * 16 + 8);
        // The 80 bytes before the name are three 8-byte sizes, 24 in all, and the 56 bytes of
        // times and attribute. A one-letter name with its terminator adds 4, so the first field
        // says 84.
        return give(packed(u64{80 + name.size()}, file_size, align_up(file_size, 512), times_and_attribute, name), size,
                    buffer);
    }
};

bytes mode_information(const video_mode& mode) {
    // The last field is the length of a scan line in pixels. It is larger than the width, so code
    // that steps from row to row by the width writes to the wrong place.
    return packed(u32{0}, mode.width, mode.height, mode.format, mode.masks, mode.width + scan_line_padding);
}

bytes graphics_mode_record(firmware& owner, const display& device) {
    // Rebuilt from `current_mode` at each call, with a new copy of the information in the
    // firmware's memory. The record's own length does not depend on the mode, which lets SetMode
    // overwrite it in place.
    const bytes information = mode_information(device.modes[device.current_mode]);
    return owner.make()
        .field(u32(device.modes.size()))
        .field(device.current_mode)
        .natural(owner.keep(information))
        .natural(information.size())
        .field(device.first_framebuffer + device.current_mode * page_size)
        .natural(16 * mib) // FrameBufferSize
        .contents;
}

bytes smbios_structure(u8 type, const bytes& fields, const std::vector<std::string>& strings) {
    // The length byte covers the 4-byte header and the fields but not the strings. The type
    // doubles as the handle, which is unique as long as no two structures share a type.
    bytes structure = packed(type, u8(4 + fields.size()), u16{type}, fields);
    for (const std::string& text : strings)
        append(structure, text, '\0');
    // Each string has brought its own terminator, and one more zero ends the set; without strings,
    // two zeros are needed. An empty structure thus takes 4 + 2 = 6 bytes, and one with 4 bytes of
    // fields and the strings "A maker" and "1.0" takes 8 + 8 + 4 + 1 = 21.
    structure.resize(structure.size() + (strings.empty() ? 2 : 1));
    return structure;
}

u8 checksum_for(const bytes& contents) {
    // Makes the sum of all bytes a multiple of 256, provided that the checksum's own byte is still
    // 0. If the rest adds up to 0x1f5, the result is 0x0b, and 0x1f5 + 0x0b = 0x200.
    return u8(-std::accumulate(contents.begin(), contents.end(), 0));
}

// SMBIOS 3.6, 5.2.1.
bytes smbios_entry_point(u32 table, u16 length) {
    using std::string_view;
    // The anchor takes bytes 0 to 4, which puts the checksum at index 5. The 3 is the number of
    // structures that `add` writes into the table.
    bytes intermediate = packed(string_view("_DMI_"), u8{0}, length, table, u16{3}, u8{0x28});
    intermediate[5] = checksum_for(intermediate);
    // This part is 16 bytes long and the intermediate one 15, together the 0x1f given as the
    // length. The table's whole length stands in for the largest structure, as an upper bound.
    bytes entry = packed(string_view("_SM_"), u8{0}, u8{0x1f}, u8{2}, u8{8}, length, bytes(6), intermediate);
    // Computed last, because it also covers the intermediate part with its finished checksum.
    entry[4] = checksum_for(entry);
    return entry;
}

} // namespace

volume& add(firmware& to, volume description) {
    const auto state = share(open_files{to, std::move(description)});
    // Only the contents are taken here, without `keep`, so no interface address is set for these
    // functions. That is why they take the handle as a plain word instead of `self`.
    state->protocol =
        to.make()
            .field(u64{0x10000}) // Revision
            .functions("Open Close Delete Read Write GetPosition SetPosition GetInfo SetInfo Flush",
                       {{"Open",
                         [state](word directory, place<word> handle, word name, u64 mode, u64 attributes) {
                             return state->open(directory, handle, text_at(name), mode, attributes);
                         }},
                        {"Close", [state](word file) { return state->close(file); }},
                        {"Read",
                         [state](word file, place<word> size, word buffer) { return state->read(file, size, buffer); }},
                        {"GetInfo", [state](word file, place<guid> type, place<word> size,
                                            word buffer) { return state->get_info(file, type.get(), size, buffer); }}})
            .contents;

    const auto open_volume = [state](self, place<word> root) {
        // An entry without contents is a root directory. Each call makes a new one, which has to
        // be closed like any file.
        root.set({state->add({})});
        return success;
    };
    const u64 protocol = to.make().field(u64{0x10000}).functions("OpenVolume", {{"OpenVolume", open_volume}}).keep();
    const u64 handle = to.add_handle({{simple_file_system_protocol, protocol}}, controller_node(state->medium.number));
    // `publish_system_table` reads this at the first run, so a volume added after that does not
    // become the image's device.
    if (to.image_device == 0)
        to.image_device = handle;
    return state->medium;
}

text_path_converter& add(firmware& to, text_path_converter description) {
    const auto state = share(std::move(description));
    const auto convert = [state, &to](word address) {
        std::u16string text = text_at(address);
        bytes path;
        // The closing bracket at index 6 leaves room for one digit, at index 5. "Ctrl(12)" has it
        // at 7 and is therefore taken for a file path as a whole.
        if (text.starts_with(u"Ctrl(") && text.find(u')') == 6) {
            path = controller_node(text[5] - u'0');
            // Removes "Ctrl(2)/" with its slash. For a bare "Ctrl(2)", `erase` stops at the end of
            // the text, and no file node follows.
            text.erase(0, 8);
        }
        if (!text.empty())
            append(path, device_path_node(4, 4, packed(state->node_units.value_or(text + u'\0'))));
        // The path comes from the pool, so it is the caller's to free. Empty text gives just the
        // end node.
        return word{to.allocate_pool(boot_services_data, packed(path, end_of_device_path()))};
    };
    const u64 protocol =
        to.make()
            .functions("ConvertTextToDeviceNode ConvertTextToDevicePath", {{"ConvertTextToDevicePath", convert}})
            .keep();
    to.add_handle({{device_path_from_text_protocol, protocol}});
    return *state;
}

initrd_provider& add(firmware& to, initrd_provider description) {
    const auto state = share(std::move(description));
    const auto load = [state, &to](self, word path, u8 boot_policy, place<word> size, word buffer) {
        // The first 4 bytes at the path must be an end node, as nothing follows the vendor node on
        // this handle. The data is given even after a violation.
        if (boot_policy != 0 || bytes_at(path, 4) != end_of_device_path())
            to.violate("a boot policy, or not the rest of the path");
        return give(state->contents, size, buffer);
    };
    to.add_handle({{load_file2_protocol, to.make().functions("LoadFile", {{"LoadFile", load}}).keep()}},
                  device_path_node(4, 3, packed(initrd_media_guid)));
    return *state;
}

display& add(firmware& to, display description) {
    const auto state = share(std::move(description));
    // Laid out once, since the protocol holds its address; SetMode has to update it where it is.
    const u64 mode_record = to.keep(graphics_mode_record(to, *state));
    const auto query = [state, &to](self, u32 number, place<word> size, place<word> information) {
        if (number >= state->modes.size())
            return invalid_parameter;
        const bytes contents = mode_information(state->modes[number]);
        size.set({contents.size()});
        // Each query allocates a new copy from the pool, which the caller has to free.
        information.set({to.allocate_pool(boot_services_data, contents)});
        return success;
    };
    const auto set = [state, &to, mode_record](self, u32 number) {
        if (number >= state->modes.size())
            return unsupported;
        // Must be set before the record is rebuilt below, as the mode information and the
        // framebuffer address both follow from it. In mode 2 the framebuffer starts two pages
        // after the first one.
        state->current_mode = number;
        std::ranges::copy(graphics_mode_record(to, *state), pointer_at(mode_record));
        return success;
    };

    std::map<guid, u64> protocols;
    protocols[graphics_output_protocol] =
        to.make()
            .functions("QueryMode SetMode Blt", {{"QueryMode", query}, {"SetMode", set}})
            .natural(mode_record)
            .keep();
    // The protocol marks the handle and has no interface, hence the null address.
    if (state->is_console)
        protocols[console_out_device] = 0;
    // A missing EDID leaves its protocol off the handle, while an empty one installs the protocol
    // with size 0 and a null pointer.
    for (const auto& [name, edid] : {std::pair{edid_active_protocol, state->active_edid},
                                     std::pair{edid_discovered_protocol, state->discovered_edid}})
        if (edid)
            protocols[name] = to.make().field(u32(edid->size())).natural(edid->empty() ? 0 : to.keep(*edid)).keep();
    to.add_handle(protocols);
    return *state;
}

pci_function& add(firmware& to, pci_function description) {
    constexpr u32 width_16 = 1, command_offset = 4;
    const auto state = share(std::move(description));
    const auto read = [state, &to](self, u32 width, u32 offset, word count, place<u16> value) {
        // Indexed by half the offset: 0 is the vendor, 4 the command and 10 the class word. The
        // array is built anew at each read, so a command written earlier is seen.
        const u16 registers[] = {state->vendor, state->device, state->command, 0, 0, state->class_word};
        if (width != width_16 || count != 1 || offset % 2 != 0 || offset >= sizeof registers) {
            to.violate("not one of the 16-bit registers");
            return unsupported;
        }
        value.set(registers[offset / 2]);
        return success;
    };
    const auto write = [state, &to](self, u32 width, u32 offset, word count, place<u16> value) {
        // Unlike a bad read, a bad write is not refused: the violation is noted and the value
        // still lands in `command`.
        if (width != width_16 || count != 1 || offset != command_offset)
            to.violate("not the command register");
        state->command = value.get();
        return success;
    };
    const auto locate = [state](self, place<word> segment, place<word> bus, place<word> device, place<word> function) {
        const u32* next = state->location.data();
        for (const place<word> part : {segment, bus, device, function})
            part.set({*next++});
        return success;
    };
    // The claimed size may differ from the number of bytes kept at the ROM's address. Both are
    // fixed here, so later changes to `rom` have no effect.
    const u64 protocol =
        to.make()
            .functions("PollMem PollIo Mem.Read Mem.Write Io.Read Io.Write Pci.Read Pci.Write CopyMem Map Unmap "
                       "AllocateBuffer FreeBuffer Flush GetLocation Attributes GetBarAttributes SetBarAttributes",
                       {{"Pci.Read", read}, {"Pci.Write", write}, {"GetLocation", locate}})
            .field(state->claimed_rom_size.value_or(state->rom.size()))
            .natural(state->rom.empty() ? 0 : to.keep(state->rom))
            .keep();
    // Known only once the protocol is attached; it lets a test refer to this device.
    state->handle = to.add_handle({{pci_io_protocol, protocol}});
    return *state;
}

random_source& add(firmware& to, random_source description) {
    const auto state = share(std::move(description));
    const auto get = [state](self, place<guid> algorithm, word size, word buffer) {
        // A request that names no algorithm is always served, with the default byte. One that
        // names an algorithm is served only if that is the raw one and this device has it.
        if (algorithm && (algorithm.get() != rng_algorithm_raw || !state->has_raw_algorithm))
            return unsupported;
        std::memset(pointer_at(buffer), algorithm ? random_source::raw_byte : random_source::default_byte, size);
        // The whole buffer was filled above, so this replaces the pattern for 8-byte requests
        // alone; a request for 32 bytes never calls `next_word`.
        if (size == sizeof(u64) && state->next_word)
            store_unaligned(pointer_at(buffer), state->next_word());
        return success;
    };
    to.add_handle({{rng_protocol, to.make().functions("GetInfo GetRNG", {{"GetRNG", get}}).keep()}});
    return *state;
}

measurement_device& add(firmware& to, measurement_device description) {
    const auto state = share(std::move(description));
    const auto get_log = [state, &to](self, u32 format, place<u64> location, place<u64> last, place<u8> truncated) {
        if (!state->logs.contains(format))
            return invalid_parameter;
        const event_log& log = state->logs[format];
        // Each call lays out a fresh copy, so a log that the test has changed in between is
        // reported as it is now.
        location.set(log.contents.empty() ? 0 : to.keep(log.contents));
        // An address, not an offset: a log at 0x1000 whose last entry is at offset 32 gives
        // 0x1020. Without an entry it is 0.
        last.set(log.last_entry_offset ? location.get() + *log.last_entry_offset : 0);
        truncated.set(0);
        return success;
    };
    const auto extend = [state, &to](self, u64 flags, u64 data, u64 length, word event) {
        if (flags != 0)
            to.violate("flags are set");
        // An event begins with its own size, which tells how much to copy, and that field is part
        // of the copy. Copies are needed because the caller may reuse its memory.
        state->measured.push_back({bytes_at(data, length), bytes_at(event, value_at<u32>(event))});
        return success;
    };
    const auto map_pcr = [](self, u32 pcr, place<u32> index) {
        if (pcr != 9)
            return invalid_parameter;
        index.set(measurement_device::register_for_pcr_9);
        return success;
    };
    // Functions are matched by name, so MapPcrToMrIndex gets a slot only in the confidential list
    // and is passed over otherwise.
    const u64 protocol =
        to.make()
            .functions(state->confidential ? "GetCapability GetEventLog HashLogExtendEvent MapPcrToMrIndex"
                                           : "GetCapability GetEventLog HashLogExtendEvent SubmitCommand "
                                             "GetActivePcrBanks SetActivePcrBanks GetResultOfSetActivePcrBanks",
                       {{"GetEventLog", get_log}, {"HashLogExtendEvent", extend}, {"MapPcrToMrIndex", map_pcr}})
            .keep();
    to.add_handle({{state->confidential ? cc_measurement_protocol : tcg2_protocol, protocol}});
    return *state;
}

memory_attributes& add(firmware& to, memory_attributes description) {
    const auto state = share(description);
    const auto get = [state](self, u64 /*start*/, u64 /*length*/, place<u64> attributes) {
        attributes.set(state->reported);
        return success;
    };
    const auto change = [](self, u64 start, u64 length, u64 /*attributes*/) {
        // A low bit set in either number survives the OR, so one check covers both. Nothing is
        // stored, and `reported` stays as the test set it.
        return length != 0 && is_aligned(start | length, page_size) ? success : invalid_parameter;
    };
    const u64 protocol =
        to.make()
            .functions(
                "GetMemoryAttributes SetMemoryAttributes ClearMemoryAttributes",
                {{"GetMemoryAttributes", get}, {"SetMemoryAttributes", change}, {"ClearMemoryAttributes", change}})
            .keep();
    to.add_handle({{memory_attribute_protocol, protocol}});
    return *state;
}

// PI 1.8, volume 2, 4.4 and 7.2.
dxe_services& add(firmware& to, dxe_services description) {
    const auto state = share(std::move(description));
    const auto get = [state, &to](u64 address, word descriptor) {
        // The subtraction is unsigned, so one comparison checks both ends. For a space of 0x1000
        // bytes at 0x1000, address 0x1fff gives 0xfff and matches, 0x2000 gives 0x1000 and does
        // not, and 0xfff wraps to a huge number. The first match wins.
        for (const memory_space& space : state->spaces)
            if (address - space.start < space.length) {
                firmware::structure found = to.make();
                found.field(space.start).field(space.length).field(~u64{0}).field(space.attributes).field(space.type);
                std::ranges::copy(found.natural(0).natural(0).contents, pointer_at(descriptor));
                return success;
            }
        return not_found;
    };
    // Accepts any range that is not empty and leaves the spaces as they are, so a later descriptor
    // still shows the scripted attributes.
    const auto set = [](u64 /*start*/, u64 length, u64 /*attributes*/) {
        return length != 0 ? success : invalid_parameter;
    };
    to.install_table(dxe_services_guid,
                     to.make()
                         .table_header(state->signature, 1 << 16 | 80)
                         .functions("AddMemorySpace AllocateMemorySpace FreeMemorySpace RemoveMemorySpace "
                                    "GetMemorySpaceDescriptor SetMemorySpaceAttributes GetMemorySpaceMap AddIoSpace "
                                    "AllocateIoSpace FreeIoSpace RemoveIoSpace GetIoSpaceDescriptor GetIoSpaceMap "
                                    "Dispatch Schedule Trust ProcessFirmwareVolume SetMemorySpaceCapabilities",
                                    {{"GetMemorySpaceDescriptor", get}, {"SetMemorySpaceAttributes", set}})
                         .keep());
    return *state;
}

smbios& add(firmware& to, smbios description) {
    const auto state = share(std::move(description));
    const bytes bios = smbios_structure(0, {1, 2, 0, 0}, {"A maker", "1.0"});
    const bytes table =
        packed(bios, smbios_structure(state->second_type, {1, state->product_name_number, 0, 0}, state->system_strings),
               smbios_structure(127, {}, {}));
    // The entry point has only 32 bits for the table's address, so the table has to lie in low
    // memory.
    const u64 address = address_of(allocate_low(table.size()));
    std::ranges::copy(table, pointer_at(address));

    // The second structure follows the first directly, so its address is that of the table plus
    // the length of the first.
    const auto get_next = [system = address + bios.size()](self, place<u16> handle, place<u8> type, place<word> record,
                                                           word /*producer*/) {
        constexpr u16 start_of_search = 0xfffe;
        // Serves only the first step of a search for type 1. Going on from the handle it returned
        // finds nothing, which ends the caller's loop after one record.
        if (handle.get() != start_of_search || type.get() != 1)
            return not_found;
        handle.set(1);
        record.set({system});
        return success;
    };
    const u64 protocol = to.make().functions("Add UpdateString Remove GetNext", {{"GetNext", get_next}}).keep();
    // One way or the other, never both, so a test can tell which of them the caller has used.
    if (state->has_protocol)
        to.add_handle({{smbios_protocol, protocol}});
    else
        to.install_table(smbios_table_guid, to.keep(smbios_entry_point(low_half(address), u16(table.size()))));
    return *state;
}

apple_properties& add(firmware& to, apple_properties description) {
    const auto state = share(std::move(description));
    const auto get_all = [state](self, word buffer, place<u32> size) { return give(state->contents, size, buffer); };
    const u64 protocol = to.make().natural(state->version).functions("1 2 3 GetAll", {{"GetAll", get_all}}).keep();
    to.add_handle({{apple_properties_protocol, protocol}});
    return *state;
}

apple_set_os& add(firmware& to, apple_set_os description) {
    const auto state = share(std::move(description));
    const auto setter = [state](const char* what) {
        return [state, what](word text) {
            // The text is read as narrow characters up to its terminator: "abc" given to
            // SetOsVendor is recorded as "vendor abc".
            state->told.push_back(std::string(what) + pointer_at<char>(text));
            return success;
        };
    };
    const u64 protocol = to.make()
                             .field(state->version)
                             .functions("SetOsVersion SetOsVendor",
                                        {{"SetOsVersion", setter("version ")}, {"SetOsVendor", setter("vendor ")}})
                             .keep();
    to.add_handle({{apple_set_os_protocol, protocol}});
    return *state;
}

void add_memory_acceptance(firmware& to) {
    // The service's name also serves as the list of members below, so the two cannot disagree.
    const service allow{"AllowUnacceptedMemory", [](self) { return success; }};
    to.add_handle({{memory_acceptance_protocol, to.make().functions(allow.name, {allow}).keep()}});
}

} // namespace korva::test::uefi
