// Keeps devices behind PCI bridges from writing to memory between the end of boot services and the kernel's setting up
// an IOMMU. It is the last thing before that end, since those devices stop working for the firmware too.
#pragma once

namespace korva::efi {

void stop_bridge_bus_mastering();

} // namespace korva::efi
