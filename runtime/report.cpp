#include "runtime/report.hpp"

#include "runtime/console.hpp"
#include "runtime/format.hpp"
#include "runtime/hardware.hpp"

namespace korva {
namespace {

char fatal_message_buffer[1024];

} // namespace

void print_boot_warning(const char* message) {
    early_print_text("\n\n");
    early_print_text(message);
    early_print_text("\n\n");
}

void halt_with_error(const char* message) {
    print_boot_warning(message);
    early_print_text(" -- System halted");
    hw::halt_forever();
}

void fatal_formatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const usize length = bounded_vformat(fatal_message_buffer, sizeof fatal_message_buffer, format, arguments);
    va_end(arguments);

    if (length > 0 && length < sizeof fatal_message_buffer && fatal_message_buffer[length - 1] == '\n')
        fatal_message_buffer[length - 1] = '\0';
    halt_with_error(fatal_message_buffer);
}

} // namespace korva
