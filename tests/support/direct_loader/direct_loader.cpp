#include "tests/support/direct_loader/direct_loader.hpp"

#include "runtime/processor.hpp"
#include "setup/image_headers.hpp"
#include "tests/support/emulation/emulator.hpp"

#include <algorithm>
#include <stdexcept>

namespace korva::test {
namespace {

// Left wherever the image has to clear or fill memory itself before it reads it.
constexpr u8 rubbish = 0xa5;

// Page tables as the bytes to load at `base`, with 4 KiB pages so that they map no more than is asked.
class page_table_builder {
public:
    page_table_builder(u64 base, unsigned depth, u64 extra_bits)
        : base(base), levels(depth), flags(extra_bits | entry_present | entry_writable) {}

    void map(u64 start, u64 length) {
        for (u64 page = align_down(start, page_size); page < start + length; page += page_size) {
            u64 table = 0;
            for (unsigned level = levels; level > 1; --level) {
                const u64 slot = slot_in(table, level, page);
                if (load_unaligned<u64>(&content[slot]) == 0) {
                    store_unaligned(&content[slot], (base + content.size()) | flags);
                    content.resize(content.size() + page_size);
                }
                table = align_down(load_unaligned<u32>(&content[slot]), page_size) - base;
            }
            store_unaligned(&content[slot_in(table, 1, page)], page | flags);
        }
    }

    bytes content = bytes(page_size);

private:
    static u64 slot_in(u64 table, unsigned level, u64 page) { return table + (page >> (3 + 9 * level)) % 512 * 8; }

    u64 base;
    unsigned levels;
    u64 flags;
};

// Writes `content` over what `memory` holds at `address`, joining it with the pieces it overlaps: QEMU loads no two
// files into the same bytes.
void lay(std::map<u64, bytes>& memory, u64 address, std::span<const u8> content) {
    u64 start = address, end = address + content.size();
    auto first = memory.lower_bound(address);
    if (first != memory.begin() && std::prev(first)->first + std::prev(first)->second.size() > address)
        --first;
    auto last = first;
    for (; last != memory.end() && last->first < end; ++last) {
        start = std::min(start, last->first);
        end = std::max(end, last->first + last->second.size());
    }
    bytes joined(end - start);
    for (auto piece = first; piece != last; ++piece)
        std::ranges::copy(piece->second, joined.begin() + (piece->first - start));
    std::ranges::copy(content, joined.begin() + (address - start));
    memory.erase(first, last);
    memory[start] = std::move(joined);
}

template <class T>
bytes copy_of(const T& record) {
    bytes content;
    tools::append(content, record);
    return content;
}

} // namespace

direct_loader::direct_loader(const path& image_file, u64 low_ram, u64 high_ram)
    : image(read_file(image_file)), low_ram_size(low_ram), high_ram_size(high_ram) {
    const auto headers = load_unaligned<image_headers>(image.data());
    const u64 setup_size = (headers.protocol.setup_sector_count + 1) * sector_size;
    image.erase(image.begin(), image.begin() + setup_size);
    image_memory_size = headers.optional.size_of_image - setup_size;

    record.header_copy = headers.protocol;
    record.header_copy.loader_identity = 0xff;
    record.memory_map[record.memory_map_count++] = {0, 0xa0000, address_range::AddressRangeMemory};
    record.memory_map[record.memory_map_count++] = {mib, low_ram - mib, address_range::AddressRangeMemory};
    if (high_ram != 0)
        record.memory_map[record.memory_map_count++] = {4 * gib, high_ram, address_range::AddressRangeMemory};
}

void direct_loader::place(u64 address, std::span<const u8> content) {
    placed[address].assign(content.begin(), content.end());
}

void direct_loader::place_initrd(u64 address, std::span<const u8> content) {
    place(address, content);
    record.header_copy.initrd_address_low = low_half(address);
    record.initrd_address_high = high_half(address);
    record.header_copy.initrd_length_low = low_half(content.size());
}

void direct_loader::place_node(u64 address, u32 type, std::span<const u8> payload) {
    bytes node = copy_of(boot_data_node{record.header_copy.boot_data_chain, type, low_half(payload.size())});
    node.insert(node.end(), payload.begin(), payload.end());
    place(address, node);
    record.header_copy.boot_data_chain = address;
}

u64 direct_loader::output_address() const {
    return std::max<u64>(align_up(image_address, record.header_copy.load_alignment), 16 * mib);
}

u64 direct_loader::copy_address() const {
    return output_address() + record.header_copy.working_area_size - image_memory_size;
}

bytes direct_loader::page_tables() const {
    page_table_builder tables(page_tables_address, entry == entry_mode::long_5_levels ? 5 : 4, page_table_bits);
    tables.map(0, mib);
    tables.map(image_address, image_memory_size);
    tables.map(output_address(), record.header_copy.working_area_size);
    tables.map(record_address, sizeof record);
    tables.map(command_line_address, command_line.size() + 1);
    // Their own pages last, until mapping them takes no further page.
    for (u64 mapped = 0; mapped < tables.content.size();) {
        mapped = tables.content.size();
        tables.map(page_tables_address, mapped);
    }
    return tables.content;
}

arguments direct_loader::loading_options() const {
    std::map<u64, bytes> pieces = placed;
    const auto put = [&pieces](u64 address, bytes content) {
        if (!pieces.emplace(address, std::move(content)).second)
            throw std::logic_error("the loader puts two things at " + hex(address));
    };
    bytes loaded_image = image;
    loaded_image.resize(image_memory_size, rubbish);
    put(image_address, std::move(loaded_image));
    put(command_line_address, bytes(command_line.c_str(), command_line.c_str() + command_line.size() + 1));

    boot_parameters final_record = record;
    final_record.header_copy.command_line_address_low = low_half(command_line_address);
    final_record.command_line_address_high = high_half(command_line_address);
    put(record_address, copy_of(final_record));

    launch_block launch{image_address, record_address, 0, 0};
    if (entry != entry_mode::protected_32) {
        put(page_tables_address, page_tables());
        launch = {image_address + 0x200, record_address, page_tables_address,
                  cr4_pae | (entry == entry_mode::long_5_levels ? cr4_la57 : 0)};
    }
    put(launch_block_address, copy_of(launch));

    for (auto piece = pieces.begin(); std::next(piece) != pieces.end(); ++piece)
        if (piece->first + piece->second.size() > std::next(piece)->first)
            throw std::logic_error("the loader's pieces at " + hex(piece->first) + " and " +
                                   hex(std::next(piece)->first) + " overlap");

    // Rubbish where the copy goes, since the image clears the copy's zero-initialised data itself. Where something
    // placed lies in the way, as the loaded image may, that stays.
    std::map<u64, bytes> memory;
    lay(memory, copy_address(), bytes(image_memory_size, rubbish));
    for (const auto& [address, content] : pieces)
        lay(memory, address, content);

    arguments options = {"-bios", built_file("direct_loader.rom")};
    for (const auto& [address, content] : memory) {
        const path file = write_scratch_file("at-" + hex(address) + ".bin", content);
        options = options + arguments{"-device", "loader,force-raw=on,addr=" + hex(address) + ",file=" + file.string()};
    }
    return options;
}

arguments direct_loader::machine_options(const std::string& cpu) const {
    return arguments{"-machine", "pc,max-ram-below-4g=" + std::to_string(low_ram_size), "-cpu", cpu,
                     "-m",       std::to_string((low_ram_size + high_ram_size) / mib)} +
           loading_options();
}

} // namespace korva::test
