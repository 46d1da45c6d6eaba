/*
 * Saves the screen's text in the heap as far as it fits, probes the drivers and switches modes
 * until one takes. That mode replaces the request in the header, and the screen's state is stored
 * again after the switch.
 */
#include "setup/video/video_setup.hpp"

#include "setup/format.hpp"
#include "setup/heap.hpp"
#include "setup/main.hpp"
#include "setup/video/drivers.hpp"
#include "setup/video/menu.hpp"
#include "setup/video/screen.hpp"

namespace korva::setup {
namespace {

// Asks until a mode takes, and returns that one.
u16 set_mode_or_ask(u16 request) {
    u16 mode = request == video_mode_ask ? ask_for_video_mode() : request;
    while (set_video_mode(mode) != 0) {
        setup_print("Undefined video mode number: %x\n", mode);
        mode = ask_for_video_mode();
    }
    return mode;
}

} // namespace

void video_setup() {
    boot_protocol_header& header = setup_record.header_copy;
    setup_heap_cursor = setup_heap_start;
    if (!graphics_mode_set)
        store_screen_state();
    keep_screen();

    probe_drivers(false);
    header.video_mode_request = set_mode_or_ask(header.video_mode_request);
    // In a graphics mode there is no text to put back.
    if (graphics_mode_set)
        return;

    store_screen_state();
    if (screen_cleared)
        restore_screen();
}

} // namespace korva::setup
