// The setup program's last step: quiets the machine, leaves real mode and enters the protected-mode image with
// `setup_record`.
#pragma once

namespace korva::setup {

[[noreturn]] void enter_protected_mode();

} // namespace korva::setup
