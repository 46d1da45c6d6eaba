// Lets the user choose a video mode, once the safe drivers are probed. The results are for `set_video_mode`.
#pragma once

#include "runtime/types.hpp"

namespace korva::setup {

// Offers the menu. A user who declines or stays away keeps the current mode.
u16 ask_for_video_mode();

// The menu itself: lists the modes and reads a choice.
u16 video_mode_chooser();

} // namespace korva::setup
