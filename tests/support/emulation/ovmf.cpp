/*
 * Builds QEMU options for a UEFI machine and puts the files they name into the test's scratch
 * folder. `loader_files` gathers contents, `fat_disk` turns them into an image with mkfs.fat and
 * mcopy, and `ovmf_machine` adds the firmware. The TPM differs in that it is a running process:
 * its object must live as long as the QEMU that is connected to it.
 */
#include "tests/support/emulation/ovmf.hpp"

#include "setup/image_headers.hpp"
#include "tests/support/emulation/emulator.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace korva::test {
namespace {

struct firmware_build {
    const char* code;
    const char* variables;
    bool needs_smm;
};

// The "secboot" builds require SMM, so the machine has to offer it.
firmware_build build_of(ovmf firmware) {
    if (firmware == ovmf::ia32)
        return {"OVMF32_CODE_4M.secboot.fd", "OVMF32_VARS_4M.fd", true};
    if (firmware == ovmf::secure_boot)
        return {"OVMF_CODE_4M.secboot.fd", "OVMF_VARS_4M.snakeoil.fd", true};
    return {"OVMF_CODE_4M.fd", "OVMF_VARS_4M.fd", false};
}

bool is_for_x64(const bytes& program) {
    constexpr u16 machine_x64 = 0x8664;
    // The DOS header's `e_lfanew` is the offset of the PE header; `at` throws when it lies outside
    // the program.
    return load_unaligned<coff_header>(&program.at(load_unaligned<dos_header>(program.data()).e_lfanew)).machine ==
           machine_x64;
}

} // namespace

arguments ovmf_machine(ovmf firmware, const std::string& cpu, u64 low_ram, u64 high_ram) {
    const path folder = "/usr/share/OVMF";
    const firmware_build build = build_of(firmware);
    // The firmware writes to its variables, so it gets a copy, while the code is used in place and
    // read-only.
    const path variables = write_scratch_file("variables.fd", read_file(folder / build.variables));
    const std::string smm = build.needs_smm ? "on" : "off";
    // QEMU puts what exceeds `low_ram` above 4 GiB: 256 MiB low and 1024 MiB high give "-m 1280M".
    // The code must be the first pflash drive and the variables the second.
    return {"-machine", "q35,smm=" + smm + ",max-ram-below-4g=" + std::to_string(low_ram),
            "-cpu",     cpu,
            "-m",       std::to_string((low_ram + high_ram) / mib) + "M",
            "-drive",   "if=pflash,format=raw,readonly=on,file=" + (folder / build.code).string(),
            "-drive",   "if=pflash,format=raw,file=" + variables.string()};
}

arguments fat_disk(const disk_files& files, unsigned slot) {
    const std::string name = "disk-" + std::to_string(slot);
    const path disk = scratch_file(name + ".img");
    // Files left from an earlier call for this slot would be copied along, and mkfs.fat -C refuses
    // to overwrite an image.
    std::filesystem::remove_all(scratch_file(name));
    std::filesystem::remove(disk);

    // Each file adds its size rounded up to whole MiB: a single one of 1.5 MiB makes a disk of 6
    // MiB, which mkfs.fat is told as 6144 blocks of 1 KiB.
    u64 size = 4 * mib;
    for (const auto& [file, content] : files) {
        write_scratch_file(path(name) / file, content);
        size += align_up(content.size(), mib);
    }
    output_of({"/sbin/mkfs.fat", "-C", disk, std::to_string(size / kib)});
    for (const auto& entry : std::filesystem::directory_iterator(scratch_file(name)))
        output_of({"mcopy", "-s", "-i", disk, entry.path(), "::"});

    // The firmware looks only at the disks that have a place in the boot order.
    return {"-drive", "if=none,format=raw,id=" + name + ",file=" + disk.string(), "-device",
            "virtio-blk-pci,drive=" + name + ",addr=" + hex(slot) + ",bootindex=" + std::to_string(slot)};
}

disk_files loader_files(const std::string& loader, const bytes& image, const std::string& command_line) {
    const bytes program = read_file(built_file(loader + ".efi"));
    // Firmware looks for the name that belongs to its own architecture, so the name follows the
    // loader's machine type.
    return {{is_for_x64(program) ? boot_file_x64 : boot_file_ia32, program},
            {"korva.img", image},
            {"options.txt", bytes(command_line.begin(), command_line.end())}};
}

bytes signed_with_test_key(const path& image) {
    const std::string test_key = "/usr/share/ovmf/PkKek-1-snakeoil";
    const path unlocked_key = scratch_file("test.key"), signed_image = scratch_file("signed.efi");
    output_of({"openssl", "pkey", "-in", test_key + ".key", "-passin", "pass:snakeoil", "-out", unlocked_key});
    output_of({"sbsign", "--key", unlocked_key, "--cert", test_key + ".pem", "--output", signed_image, image});
    return read_file(signed_image);
}

// A socket pair, since the name of a socket in the scratch folder would be too long.
software_tpm::software_tpm() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        throw std::runtime_error("cannot make a socket pair");
    emulator_end = ends[0];
    const path log = scratch_file("tpm/swtpm.log");
    // The child inherits the socket under the same descriptor number. `scratch_file` has already
    // made the folder that holds the TPM's state.
    swtpm = std::make_unique<child_process>(arguments{"swtpm", "socket", "--tpm2", "--tpmstate",
                                                      "dir=" + log.parent_path().string(), "--ctrl",
                                                      "type=unixio,clientfd=" + std::to_string(ends[1])},
                                            log);
    // The child has its own copy; with ours open, the connection would not end when swtpm does.
    close(ends[1]);
}

software_tpm::~software_tpm() {
    // swtpm itself is killed after this, when its member is destroyed.
    close(emulator_end);
}

arguments software_tpm::options() const {
    return {"-chardev", "socket,id=swtpm,fd=" + std::to_string(emulator_end),
            "-tpmdev",  "emulator,id=tpm,chardev=swtpm",
            "-device",  "tpm-tis,tpmdev=tpm"};
}

} // namespace korva::test
