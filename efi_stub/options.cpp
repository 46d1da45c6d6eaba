#include "efi_stub/options.hpp"

#include "efi_stub/firmware/guards.hpp"
#include "efi_stub/framebuffer_option.hpp"
#include "efi_stub/log.hpp"
#include "loader/placement.hpp"
#include "runtime/character_class.hpp"
#include "runtime/memory.hpp"
#include "runtime/strings.hpp"
#include "runtime/tokeniser.hpp"

namespace korva::efi {

bool stub_nokaslr;
bool stub_noinitrd;
bool stub_no5lvl;
int stub_mem_encrypt;
bool stub_nochunk;
bool stub_disable_pci_dma;
const char* placement_blocking_option;

namespace {

constexpr char placement_blocking_options[][14] = {"mem=", "memmap=", "hugepages="};

bool begins_a_word(const char* command_line, const char* text) {
    for (const char* found = command_line; (found = strstr(found, text)); ++found)
        if (found == command_line || is_blank(found[-1]))
            return true;
    return false;
}

void apply_mem_encrypt(const char* list) {
    if (option_list_contains(list, "on"))
        stub_mem_encrypt = 1;
    else if (option_list_contains(list, "off"))
        stub_mem_encrypt = -1;
}

void apply_efi(const char* list) {
    stub_nochunk = option_list_contains(list, "nochunk");
    stub_nosoftreserve = option_list_contains(list, "nosoftreserve");
    if (option_list_contains(list, "disable_early_pci_dma"))
        stub_disable_pci_dma = true;
    if (option_list_contains(list, "no_disable_early_pci_dma"))
        stub_disable_pci_dma = false;
    if (option_list_contains(list, "debug"))
        log_level = log_level_debug;
}

void apply_option(const char* name, const char* value) {
    if (strcmp(name, "nokaslr") == 0)
        stub_nokaslr = true;
    else if (strcmp(name, "quiet") == 0)
        log_level = log_level_quiet;
    else if (strcmp(name, "noinitrd") == 0)
        stub_noinitrd = true;
    else if (strcmp(name, "no5lvl") == 0)
        stub_no5lvl = true;
    else if (value && strcmp(name, "mem_encrypt") == 0)
        apply_mem_encrypt(value);
    else if (value && strcmp(name, "efi") == 0)
        apply_efi(value);
    else if (value && strcmp(name, "video") == 0 && skip_prefix(&value, "efifb:"))
        parse_framebuffer_option(value);
}

} // namespace

void find_placement_blocking_option(const char* command_line) {
    if (!command_line)
        return;
    for (const char* option : placement_blocking_options) {
        if (begins_a_word(command_line, option)) {
            placement_blocking_option = option;
            return;
        }
    }
}

status parse_stub_options(const char* command_line) {
    if (!command_line)
        return EFI_SUCCESS;

    const usize length = strnlen(command_line, max_command_line_length);
    pool_buffer<char> copy;
    if (const status result = copy.allocate(length + 1); failed(result))
        return result;
    memcpy(copy.get(), command_line, length);
    copy.get()[length] = '\0';

    for_each_parameter(copy.get(), [](const char* name, const char* value) {
        apply_option(name, value);
        return true;
    });
    return EFI_SUCCESS;
}

} // namespace korva::efi
