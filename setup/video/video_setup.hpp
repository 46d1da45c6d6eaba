// Sets the screen mode that `video_mode_request` names, or that the user picks, and describes the result in the
// record's `display_info`. The text on the screen survives where the heap has room for it. Takes over the heap.
#pragma once

namespace korva::setup {

void video_setup();

} // namespace korva::setup
