// A UEFI machine for the emulator: the firmware of Debian's ovmf packages, FAT disks and a TPM. Each gives options for
// QEMU; whatever file it needs lies in the test's scratch folder.
#pragma once

#include "tests/support/emulation/programs.hpp"

#include <map>
#include <memory>

namespace korva::test {

enum class ovmf {
    x64,
    ia32,
    secure_boot, // 64-bit, and it starts only what is signed with the package's test key
};

// A q35 machine with fresh firmware variables, `low_ram` bytes from address 0 and `high_ram` from 4 GiB.
arguments ovmf_machine(ovmf firmware, const std::string& cpu = "max", u64 low_ram = 256 * mib, u64 high_ram = 0);

// By their path, such as "boot/first.img".
using disk_files = std::map<std::string, bytes>;

// What the firmware starts from a disk of its own accord.
inline const std::string boot_file_x64 = "EFI/BOOT/BOOTX64.EFI";
inline const std::string boot_file_ia32 = "EFI/BOOT/BOOTIA32.EFI";

// A disk that is one FAT volume, with the device path PciRoot(0x0)/Pci(slot,0x0). The lowest slot is tried first.
arguments fat_disk(const disk_files& files, unsigned slot = 8);

// A disk's files for the firmware to start a loader made by `korva_add_efi_loader`, and the loader to start `image`.
disk_files loader_files(const std::string& loader, const bytes& image, const std::string& command_line);

bytes signed_with_test_key(const path& image);

// A TPM 2.0, for one run of the emulator.
class software_tpm {
public:
    software_tpm();
    software_tpm(const software_tpm&) = delete;
    ~software_tpm();

    arguments options() const;

private:
    int emulator_end;
    std::unique_ptr<child_process> swtpm;
};

} // namespace korva::test
