// Asks the BIOS for the machine's memory in all three ways (ACPI 6.5, chapter 15), and leaves each answer in a field of
// its own in `setup_record`. No failure is fatal.
#pragma once

namespace korva::setup {

void memory_probe();

} // namespace korva::setup
