#include "tests/support/efi_loaders/loader.hpp"

// The compiler calls these two for itself.
extern "C" void* memset(void* destination, int byte, size_t count) {
    void* next = destination;
    asm volatile("rep stosb" : "+D"(next), "+c"(count) : "a"(byte) : "memory");
    return destination;
}

extern "C" void* memcpy(void* destination, const void* source, size_t count) {
    void* next = destination;
    asm volatile("rep movsb" : "+D"(next), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

namespace test_loader {

handle own_handle;
efi::system_table<usize>* system_table;

namespace {

void print(const char16_t* text) {
    auto* console = pointer_at<text_output>(system_table->con_out);
    console->output_string(console, text);
}

void print_status(status result) {
    char16_t digits[2 * sizeof result + 1]{};
    for (usize i = 2 * sizeof result; i-- > 0; result /= 16)
        digits[i] = u"0123456789abcdef"[result % 16];
    print(u"0x");
    print(digits);
    print(u"\r\n");
}

// The emulator ends at a reset, so a test need not wait for its time limit.
[[noreturn]] void reset_platform() {
    constexpr u16 reset_control = 0xcf9;
    constexpr u8 hard_reset = 6;
    for (;;)
        asm volatile("outb %0, %1" : : "a"(hard_reset), "d"(reset_control));
}

handle own_disk() {
    return protocol_of<loaded_image>(own_handle).device_handle;
}

} // namespace

void require_success(status result, const char16_t* action) {
    if (result == success)
        return;
    print(u"Test loader: cannot ");
    print(action);
    print(u": ");
    print_status(result);
    reset_platform();
}

namespace {

u8* allocate_zeroed(allocate_type kind, u64 address, usize size, memory_type type) {
    require_success(boot().allocate_pages(kind, type, align_up(size, page_size) / page_size, &address),
                    u"allocate pages");
    memset(pointer_at(address), 0, size);
    return pointer_at(address);
}

} // namespace

u8* allocate(usize size, memory_type type) {
    return allocate_zeroed(allocate_type::max_address, UINT32_MAX, size, type);
}

u8* allocate_at(u64 address, usize size, memory_type type) {
    return allocate_zeroed(allocate_type::address, address, size, type);
}

efi::memory_map_view current_memory_map() {
    usize size = 64 * kib, key, stride;
    u32 version;
    u8* map = allocate(size);
    require_success(boot().get_memory_map(&size, map, &key, &stride, &version), u"read the memory map");
    return {address_of(map), stride, size / stride};
}

namespace {

// Of no bytes at null when `optional` and the disk has no such file.
file_content read_named_file(const char16_t* name, bool optional) {
    auto& disk = protocol_of<simple_file_system>(own_disk());
    file *root, *opened;
    require_success(disk.open_volume(&disk, &root), u"open the disk");
    const status result = root->open(root, &opened, name, file::mode_read, 0);
    if (optional && result == not_found) {
        root->close(root);
        return {nullptr, 0};
    }
    require_success(result, u"open a file");

    u64 size;
    require_success(opened->set_position(opened, file::end_position), u"seek");
    require_success(opened->get_position(opened, &size), u"measure a file");
    require_success(opened->set_position(opened, 0), u"seek");
    file_content content{allocate(size + 1), static_cast<usize>(size)};
    require_success(opened->read(opened, &content.size, content.data), u"read a file");
    opened->close(opened);
    root->close(root);
    return content;
}

} // namespace

file_content read_file(const char16_t* name) {
    return read_named_file(name, false);
}

file_content read_file_if_present(const char16_t* name) {
    return read_named_file(name, true);
}

file_content read_image() {
    return read_file(u"korva.img");
}

file_content read_command_line() {
    return read_file(u"options.txt");
}

u32 number_in_file(const char16_t* name, u32 otherwise) {
    const file_content text = read_file_if_present(name);
    if (text.data == nullptr)
        return otherwise;
    u32 value = 0;
    for (usize i = 0; i < text.size && text.data[i] >= '0' && text.data[i] <= '9'; ++i)
        value = value * 10 + (text.data[i] - '0');
    return value;
}

void pass_command_line_to(handle image) {
    const file_content text = read_command_line();
    const usize size = (text.size + 1) * sizeof(char16_t);
    auto* units = reinterpret_cast<char16_t*>(allocate(size));
    for (usize i = 0; i < text.size; ++i)
        units[i] = text.data[i];

    auto& description = protocol_of<loaded_image>(image);
    description.load_options = units;
    description.load_options_size = size;
}

void leave_seeds() {
    constexpr u32 lasting_and_always_readable = 7;
    require_success(runtime().set_variable(u"RandomSeed", &random_seed_id, lasting_and_always_readable, 8, "variable"),
                    u"set the seed variable");

    constexpr u8 content[] = {5, 0, 0, 0, 't', 'a', 'b', 'l', 'e'};
    void* table;
    require_success(boot().allocate_pool(memory_type::acpi_reclaim, sizeof content, &table),
                    u"allocate the seed table");
    memcpy(table, content, sizeof content);
    require_success(boot().install_configuration_table(&random_seed_id, table), u"install the seed table");
}

handle load_with_command_line() {
    const file_content content = read_image();
    handle image;
    // The path makes our disk the image's own.
    require_success(
        boot().load_image(false, own_handle, &protocol_of<device_path>(own_disk()), content.data, content.size, &image),
        u"load the image");
    pass_command_line_to(image);
    return image;
}

extern "C" EFIAPI status efi_main(handle image, efi::system_table<usize>* table) {
    own_handle = image;
    system_table = table;
    const status result = loader_main();
    print(u"Test loader: the image returned ");
    print_status(result);
    reset_platform();
}

} // namespace test_loader
