// Records in `setup_record` what the BIOS knows of its hard disks (BIOS Enhanced Disk Drive Services, T13 1572D) and
// each one's signature, as far as the option "edd" allows. It borrows the heap, so nothing may be in that yet.
#pragma once

namespace korva::setup {

void edd_probe();

} // namespace korva::setup
