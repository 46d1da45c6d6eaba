// The scripts as a user meets them: scripts/run on each road that it offers, and the install step that every script
// begins with.
#include "tests/support/emulation/emulator.hpp"

#include <gmock/gmock.h>

namespace korva::test {
namespace {

struct road {
    const char* name;
    arguments words;
    const char* firmware;
};

class RunScript : public testing::TestWithParam<road> {};

// A copy of the script runs, which finds the image built and nothing to install: other tests are using the real build.
TEST_P(RunScript, ShowsTheKernelsReport) {
    std::filesystem::copy(source_file("scripts"), scratch_file("scripts"));
    write_scratch_file("scripts/packages.txt", "bash\n");
    write_scratch_file("build/build.ninja", "");
    std::filesystem::create_symlink(built_file("korva.img"), scratch_file("build/korva.img"));
    std::filesystem::create_symlink("/bin/true", scratch_file("bin/cmake"));
    const std::string search_path = "PATH=" + scratch_file("bin").string() + ":" + std::getenv("PATH");

    const std::string shown = output_of(arguments{"env", search_path, scratch_file("scripts/run")} + GetParam().words);
    EXPECT_THAT(shown, testing::StartsWith("Korva demo kernel\n"));
    const kernel_report report("\n" + shown);
    EXPECT_TRUE(report.sound());
    EXPECT_EQ(report.value("firmware"), GetParam().firmware);
}

INSTANTIATE_TEST_SUITE_P(EachRoad, RunScript,
                         testing::Values(road{"Default", {}, "UEFI, 64-bit"}, road{"Bios", {"bios"}, "no UEFI"},
                                         road{"Uefi", {"uefi"}, "UEFI, 64-bit"},
                                         road{"Uefi32", {"uefi32"}, "UEFI, 32-bit"}),
                         [](const auto& instance) { return instance.param.name; });

struct install_case {
    const char* name;
    bool has_sudo;
    const char* shown;
};

class InstallStep : public testing::TestWithParam<install_case> {};

// A user who is not root, on a machine that lacks a package and has only the commands that the step needs. A sudo,
// where there is one, says what it was asked and fails.
TEST_P(InstallStep, EndsWithWhatIsMissing) {
    std::filesystem::copy(source_file("scripts"), scratch_file("scripts"));
    write_scratch_file("scripts/packages.txt", "bash\nkorva-absent-package\n");
    for (const char* tool : {"apt-get", "bash", "dirname", "dpkg-query", "grep", "readlink", "sed"})
        std::filesystem::create_symlink(path("/usr/bin") / tool, scratch_file(path("bin") / tool));
    if (GetParam().has_sudo)
        std::filesystem::permissions(write_scratch_file("bin/sudo", "#!/usr/bin/bash\necho \"sudo $*\"\nexit 1\n"),
                                     std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);

    // In a user namespace of its own the script's user is not root, and yet owns the files.
    const program_result result =
        run_program({"unshare", "--user", "env", "PATH=" + scratch_file("bin").string(), scratch_file("scripts/test")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    , InstallStep,
    testing::Values(install_case{"WithoutSudo", false,
                                 "These packages are missing: korva-absent-package. As root, run: apt-get install "
                                 "korva-absent-package\n"},
                    install_case{"WithSudo", true,
                                 "Installing korva-absent-package\n"
                                 "sudo apt-get update\n"
                                 "sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "
                                 "korva-absent-package\n"
                                 "These packages are missing and could not be installed: korva-absent-package\n"}),
    [](const auto& instance) { return instance.param.name; });

} // namespace
} // namespace korva::test
