// Puts the image file together from the setup program and the linked protected-mode image, and writes its headers.
#pragma once

#include "tools/elf_file.hpp"

namespace korva::tools {

bytes finish_image(bytes setup_part, const elf_file& linked);

} // namespace korva::tools
