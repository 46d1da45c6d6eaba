// The boot services, the runtime services and the console (UEFI 2.10, chapters 7, 8 and 12).
#include "tests/support/scripted_firmware/firmware.hpp"

#include "tests/support/fake_machine/invariant.hpp"

#include <algorithm>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

namespace korva::test::uefi {
namespace {

constexpr u32 allocate_max_address = 1;
constexpr u32 allocate_address = 2;
constexpr u32 search_by_protocol = 2;
constexpr u32 timer_event = 0x80000000;
constexpr u32 timer_relative = 2;
// Only the start of a large allocation, which would otherwise take most of a test's time.
constexpr u64 dirty_pages_size = 64 * kib;

// Byte by byte, so that nothing past the end of a shorter path is read.
bool path_starts_with(u64 path, const bytes& prefix) {
    // The comparison stops at the first difference. An empty prefix matches any path.
    return std::ranges::all_of(prefix, [&path](u8 byte) { return value_at<u8>(path++) == byte; });
}

} // namespace

// Cuts each range of RAM at the page allocations inside it. Conventional memory from 0x100000 to
// 0x200000 with two pages taken at 0x140000 gives three entries, which start at 0x100000, 0x140000
// and 0x142000. Pool buffers do not appear.
std::vector<memory_range> firmware::memory_map() const {
    std::vector<memory_range> map;
    for (const memory_range& range : memory) {
        u64 next = range.start;
        const auto add_up_to = [&](u64 end, memory_type type) {
            // Skips the empty piece that arises when an allocation begins where the range or the
            // previous allocation left off.
            if (end != next)
                map.push_back({type, next, end - next, range.attributes});
            next = end;
        };
        // Selects the allocations that start within the range. allocate_pages() takes its pages
        // from a single map entry, so they do not run over the range's end.
        for (auto taken = pages.lower_bound(range.start); taken != pages.lower_bound(range.end()); ++taken) {
            add_up_to(taken->first, range.type);
            add_up_to(taken->first + taken->second.size, taken->second.type);
        }
        add_up_to(range.end(), range.type);
    }
    return map;
}

bytes firmware::encoded_memory_map() const {
    constexpr u64 vendor_bytes = 0x5a5a5a5a5a5a5a5a;
    bytes encoded;
    // The vendor bytes follow the 40 bytes of the standard's descriptor. A reader that steps by
    // that size instead of the reported stride takes them for the next descriptor.
    for (const memory_range& range : memory_map())
        append(encoded, range.type, u32{0}, range.start, u64{0}, range.length / page_size, range.attributes,
               vendor_bytes);
    return encoded;
}

// The size is in bytes. On entry the address is either the exact start or the highest byte that
// may be used, on success it is the start of the pages, and on failure it is left as it was.
status firmware::allocate_pages(u32 how, memory_type type, u64 size, u64& address) {
    // An allocation without any limit on its address counts as a violation too.
    if (how != allocate_max_address && (how != allocate_address || !is_aligned(address, page_size)))
        violate("bad type of allocation or address");
    if (word_size == 4 && (how == allocate_address ? address + size - 1 : address) >= 4 * gib)
        violate("32-bit firmware cannot reach the address");

    std::optional<u64> chosen;
    for (const memory_range& range : memory_map()) {
        // The limit is inclusive and `end` is not, so a limit of 0x9ffff gives an end of 0xa0000.
        // Taking the minimum before adding one keeps a limit of UINT64_MAX from overflowing.
        const u64 end = how == allocate_address ? range.end() : std::min(range.end() - 1, address) + 1;
        // A limit below the range puts `end` before its start. That has to be tested first, or the
        // subtraction would wrap and look like plenty of room.
        if (range.type != conventional_memory || end < range.start || end - range.start < size)
            continue;
        // The highest place in any range wins. With an end of 0xa0000 and a size of 0x2000 this is
        // 0x9e000.
        if (how != allocate_address)
            chosen = std::max(chosen.value_or(0), align_down(end - size, page_size));
        else if (address >= range.start && address <= end - size)
            chosen = address;
    }
    if (!chosen)
        return how == allocate_address ? not_found : out_of_resources;

    address = *chosen;
    // The pages appear at the very address that the image is told, so it can use physical
    // addresses as pointers. MAP_FIXED_NOREPLACE makes the call fail where the process already has
    // something, instead of replacing it.
    const void* mapped = mmap(pointer_at(address), size, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    require(mapped == pointer_at(address), "the firmware's RAM lies where this process can have memory");
    // Fresh pages from mmap are zero. The fill exposes code that relies on this.
    std::memset(pointer_at(address), 0xaf, std::min(size, dirty_pages_size));
    pages[address] = {type, size, "AllocatePages"};
    // A change of the map makes each key handed out before it stale, so ExitBootServices refuses
    // it.
    ++map_key;
    return success;
}

status firmware::free_pages(u64 address, u64 size) {
    const auto found = pages.find(address);
    // Both start and size must match, so part of an allocation cannot be freed.
    if (found == pages.end() || found->second.size != size) {
        violate("not the pages of one allocation");
        return not_found;
    }
    // A later access through an old pointer now faults, unless something else has been mapped
    // there.
    munmap(pointer_at(address), size);
    pages.erase(found);
    ++map_key;
    return success;
}

// For buffers that the firmware itself hands out. The record takes the name of the latest service
// call, or an empty one if there has been none.
u64 firmware::allocate_pool(memory_type type, const bytes& contents) {
    const u64 address = keep(contents);
    pool[address] = {type, contents.size(), calls.empty() ? "" : calls.back().name};
    ++map_key;
    return address;
}

status firmware::free_pool(u64 address) {
    const auto found = pool.find(address);
    if (found == pool.end()) {
        // freed_pool remembers old addresses, which tells a second free from a pointer that was
        // never a pool buffer.
        violate(freed_pool.contains(address) ? "freed twice" : "not a pool buffer");
        return invalid_parameter;
    }
    // The system table would otherwise go on pointing to freed memory.
    if (std::ranges::count(configuration_tables, address, &std::pair<guid, u64>::second) != 0)
        violate("still installed as a table");
    // The contents must be saved before the poisoning, after which the sanitiser would report this
    // very read. The entry is erased last because its size is needed until then.
    freed_pool[address] = bytes_at(address, found->second.size);
    __asan_poison_memory_region(pointer_at(address), found->second.size);
    pool.erase(found);
    ++map_key;
    return success;
}

// The handlers capture `this`, so the firmware object must stay where it is for as long as the
// image can call them.
std::vector<service> firmware::memory_services() {
    return {
        {"AllocatePages",
         [this](u32 how, memory_type type, word count, place<u64> memory) {
             // Tested before the multiplication below, which would wrap for huge counts and ask
             // for far too little.
             if (count == 0 || count > UINT64_MAX / page_size)
                 return out_of_resources;
             u64 address = memory.get();
             const status result = allocate_pages(how, type, count * page_size, address);
             memory.set(address);
             return result;
         }},
        {"FreePages", [this](u64 address, word count) { return free_pages(address, count * page_size); }},
        {"GetMemoryMap",
         [this](place<word> size, word buffer, place<word> key, place<word> stride, place<u32> version) {
             const bytes map = encoded_memory_map();
             // The room has to be read before the next line replaces it with the size needed. The
             // caller learns that size even when the buffer is too small, and can try again with a
             // larger one.
             const u64 room = size.get();
             size.set({map.size()});
             stride.set({descriptor_size});
             version.set(1);
             if (room < map.size())
                 return buffer_too_small;
             // Dirties all of the caller's room, so that reading past the end of the map does not
             // find convenient zeros.
             std::memset(pointer_at(buffer), 0xaf, room);
             std::ranges::copy(map, pointer_at(buffer));
             // The key belongs to the map as just copied. It stays valid until the next
             // allocation, free or console output.
             key.set({map_key});
             return success;
         }},
        {"AllocatePool",
         [this](memory_type type, word size, place<word> buffer) {
             // Zero means that there is no room, and then the caller's pointer is left unwritten.
             const u64 address = carve(size);
             if (address == 0)
                 return out_of_resources;
             pool[address] = {type, size, "AllocatePool"};
             ++map_key;
             buffer.set({address});
             return success;
         }},
        {"FreePool", [this](word buffer) { return free_pool(buffer); }},
    };
}

// An unknown handle is a violation and yields null, which the callers must test for.
const handle_entry* firmware::find_handle(u64 handle) {
    const auto found = std::ranges::find(handles, handle, &handle_entry::handle);
    if (found != handles.end())
        return &*found;
    violate("not a handle");
    return nullptr;
}

std::vector<service> firmware::handle_services() {
    return {
        {"HandleProtocol",
         [this](word handle, place<guid> protocol, place<word> interface) {
             const handle_entry* entry = find_handle(handle);
             if (!entry || !entry->protocols.contains(protocol.get()))
                 return unsupported;
             interface.set({entry->protocols.at(protocol.get())});
             return success;
         }},
        {"LocateProtocol",
         [this](place<guid> protocol, word registration, place<word> interface) {
             if (registration != 0)
                 violate("nothing was registered");
             // The first handle in the list that has the protocol supplies it.
             for (const handle_entry& entry : handles)
                 if (entry.protocols.contains(protocol.get())) {
                     interface.set({entry.protocols.at(protocol.get())});
                     return success;
                 }
             return not_found;
         }},
        {"LocateHandleBuffer",
         [this](u32 search, place<guid> protocol, word key, place<word> count, place<word> buffer) {
             if (search != search_by_protocol || key != 0)
                 violate("not a search by protocol");
             // Collects the handles at the image's word size, so the count is the length divided
             // by that: 12 bytes are three handles for 32-bit firmware.
             structure found = make();
             for (const handle_entry& entry : handles)
                 if (entry.protocols.contains(protocol.get()))
                     found.natural(entry.handle);
             if (found.contents.empty())
                 return not_found;
             count.set({found.contents.size() / word_size});
             // The list is a pool buffer that belongs to the caller, who has to release it with
             // FreePool.
             buffer.set({allocate_pool(boot_services_data, found.contents)});
             return success;
         }},
        {"LocateDevicePath",
         [this](place<guid> protocol, place<word> path, place<word> device) {
             if (path.get() == 0)
                 return invalid_parameter;
             // The first match wins, so the order of the handles decides when several device paths
             // are prefixes of the given one.
             for (const handle_entry& entry : handles)
                 if (entry.protocols.contains(protocol.get()) && path_starts_with(path.get(), entry.device_path)) {
                     // Moves the caller's path past the part that names the device. What remains
                     // is the rest of the path, for instance a file on that device.
                     path.set({path.get() + entry.device_path.size()});
                     device.set({entry.handle});
                     return success;
                 }
             return not_found;
         }},
        {"DisconnectController",
         [this](word controller, word /*driver*/, word /*child*/) {
             return find_handle(controller) ? success : invalid_parameter;
         }},
        {"InstallConfigurationTable",
         [this](place<guid> name, word address) {
             // A null address asks for the table's removal, which fails if there is no such table.
             if (address == 0 && table(name.get()) == 0)
                 return not_found;
             install_table(name.get(), address);
             return success;
         }},
    };
}

std::vector<service> firmware::event_services() {
    return {
        {"CreateEvent",
         [this](u32 type, word /*level*/, word function, word /*context*/, place<word> event) {
             if (type != timer_event || function != 0)
                 violate("not a plain timer");
             // The address serves only as the event's identity. It is known to SetTimer until
             // CloseEvent removes it.
             event.set({*open_objects.insert(carve(0)).first});
             return success;
         }},
        {"SetTimer",
         [this](word event, u32 type, u64 /*time*/) {
             if (!open_objects.contains(event) || type != timer_relative)
                 violate("not an event, or not a relative time");
             // There is one armed timer at a time, and arming another replaces it. The time is
             // ignored.
             armed_timer = event;
             return success;
         }},
        {"WaitForEvent",
         [this](word count, word events, place<word> index) {
             // Nothing really waits. A pressed key is the only event that counts while it is
             // pending, otherwise the armed timer has already expired. For a list of timer and key
             // the index is 1 with a key pressed and 0 without.
             for (u64 i = 0; i < count; ++i)
                 if (place<word>{events + i * word_size, word_size}.get() == (key_pressed ? key_event : armed_timer)) {
                     index.set({i});
                     return success;
                 }
             violate("the wait would never end");
             return invalid_parameter;
         }},
        {"CloseEvent",
         [this](word event) {
             if (open_objects.erase(event) == 0)
                 violate("not an event");
             return success;
         }},
        {"Stall", [](word /*microseconds*/) { return success; }},
    };
}

std::vector<service> firmware::image_services() {
    return {
        {"Exit",
         [this](word image, word result, word data_size, word data) {
             if (image != image_handle || data_size != 0 || data != 0)
                 violate("not this image, or with exit data");
             // A 32-bit status has its error flag in bit 31. Moving it to bit 63 turns 0x8000000e
             // into 0x800000000000000e, so that tests compare one form for both word sizes.
             exit_status = word_size == 8 ? result.value : (result & bit(31)) << 32 | (result & ~bit(31));
             return success;
         }},
        {"ExitBootServices",
         [this](word image, word key) {
             if (image != image_handle)
                 violate("not this image");
             // A refusal leaves boot services running, and the image has to fetch the map again
             // for a current key.
             boot_services_ended = key == map_key;
             return boot_services_ended ? success : invalid_parameter;
         }},
    };
}

u64 firmware::make_boot_services() {
    std::vector<service> served;
    for (const auto& group : {memory_services(), handle_services(), event_services(), image_services()})
        served.insert(served.end(), group.begin(), group.end());
    // The names stand in the order of the standard's table, because a caller finds a function by
    // its position. Handlers are matched by name, so the order of the groups above does not
    // matter. The signature is the eight letters read as one number.
    return make()
        .table_header(value_at<u64>(address_of("BOOTSERV")), revision)
        .functions("RaiseTPL RestoreTPL AllocatePages FreePages GetMemoryMap AllocatePool FreePool CreateEvent "
                   "SetTimer WaitForEvent SignalEvent CloseEvent CheckEvent InstallProtocolInterface "
                   "ReinstallProtocolInterface UninstallProtocolInterface HandleProtocol Reserved "
                   "RegisterProtocolNotify LocateHandle LocateDevicePath InstallConfigurationTable LoadImage "
                   "StartImage Exit UnloadImage ExitBootServices GetNextMonotonicCount Stall SetWatchdogTimer "
                   "ConnectController DisconnectController OpenProtocol CloseProtocol OpenProtocolInformation "
                   "ProtocolsPerHandle LocateHandleBuffer LocateProtocol InstallMultipleProtocolInterfaces "
                   "UninstallMultipleProtocolInterfaces CalculateCrc32 CopyMem SetMem CreateEventEx",
                   served)
        .keep();
}

u64 firmware::make_runtime_services() {
    const auto get = [this](word name, place<guid> owner, place<u32> attributes, place<word> size, word data) {
        const auto found = variables.find({text_at(name), owner.get()});
        if (found == variables.end())
            return not_found;
        // As with the memory map, the room is read before the true size replaces it, and a buffer
        // that is too small still learns the size.
        const u64 room = size.get();
        size.set({found->second.data.size()});
        if (room < found->second.data.size())
            return buffer_too_small;
        // The caller may pass null if it does not want the attributes.
        if (attributes)
            attributes.set(found->second.attributes);
        std::ranges::copy(found->second.data, pointer_at(data));
        return success;
    };
    const auto set = [this](word name, place<guid> owner, u32 attributes, word size, word /*data*/) {
        // No attributes and no data is how UEFI expresses deletion.
        if (attributes != 0 || size != 0)
            violate("the image may only delete a variable");
        return variables.erase({text_at(name), owner.get()}) != 0 ? success : not_found;
    };
    return make()
        .table_header(value_at<u64>(address_of("RUNTSERV")), revision)
        .functions("GetTime SetTime GetWakeupTime SetWakeupTime SetVirtualAddressMap ConvertPointer GetVariable "
                   "GetNextVariableName SetVariable GetNextHighMonotonicCount ResetSystem UpdateCapsule "
                   "QueryCapsuleCapabilities QueryVariableInfo",
                   {{"GetVariable", get}, {"SetVariable", set}})
        .keep();
}

u64 firmware::make_console_output() {
    // Text printed between GetMemoryMap and ExitBootServices makes the key stale, which tests that
    // the image copes with a refusal or stays silent there.
    const auto output = [this](self, word text) {
        printed.push_back(text_at(text));
        // A console driver may allocate.
        ++map_key;
        return success;
    };
    return make()
        .functions("Reset OutputString TestString QueryMode SetMode SetAttribute ClearScreen SetCursorPosition "
                   "EnableCursor",
                   {{"OutputString", output}})
        .natural(0) // Mode
        .keep();
}

u64 firmware::make_console_input() {
    const auto read = [this](self, place<u32> key) {
        if (!key_pressed)
            return not_ready;
        // The low 16 bits are the scan code, here 0, and the high ones the character, so a space
        // gives 0x00200000.
        key.set(u32{' '} << 16);
        // A key is delivered once. The next read finds none, and WaitForEvent goes back to the
        // timer.
        key_pressed = false;
        return success;
    };
    // Has to exist before the structure is made, whose last field is the event that the image
    // passes to WaitForEvent.
    key_event = carve(0);
    return make().functions("Reset ReadKeyStroke", {{"ReadKeyStroke", read}}).natural(key_event).keep();
}

} // namespace korva::test::uefi
