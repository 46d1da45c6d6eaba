// What the image says about itself to loaders and tools. The texts are build settings.
#include "build_settings.hpp"
#include "loader/entropy.hpp"
#include "runtime/boot_data.hpp"
#include "runtime/boot_protocol.hpp"

#include <algorithm>

namespace korva {

extern "C" const image_info_record image_info = {
    .info_magic = signature32("KToP"),
    .fixed_length = sizeof(image_info_record),
    .total_length = sizeof(image_info_record),
    .highest_node_type = node_type_indirect | node_type_placement_regions,
};

const char build_version_banner[std::max(banner_bytes_folded, sizeof KORVA_VERSION_BANNER)] = KORVA_VERSION_BANNER;

[[gnu::section(".sbat"), gnu::used]] const char sbat_text[] =
    "sbat,1,SBAT Version,sbat,1," KORVA_SBAT_FORMAT_URL "\n" KORVA_SBAT_DISTRIBUTOR "\n";

} // namespace korva
