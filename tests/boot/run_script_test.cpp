// The scripts as a user meets them: scripts/run on each road that it offers, and the install step that every script
// begins with.
#include "tests/support/emulation/emulator.hpp"

#include <gmock/gmock.h>
#include <pwd.h>
#include <unistd.h>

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

using std::filesystem::perms;

// A folder that every user may read and enter, gone with the test. The scratch folder may lie in a home that others
// cannot enter.
class public_folder {
public:
    public_folder() {
        std::string name = (std::filesystem::temp_directory_path() / "korva-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("cannot make a folder in " + std::filesystem::temp_directory_path().string());
        where = name;
        std::filesystem::permissions(where, perms::owner_all | perms::group_read | perms::group_exec |
                                                perms::others_read | perms::others_exec);
    }
    public_folder(const public_folder&) = delete;
    ~public_folder() { std::filesystem::remove_all(where); }

    path operator/(const path& name) const { return where / name; }
    path write(const path& name, std::string_view text) const {
        tools::replace_file(where / name, {reinterpret_cast<const u8*>(text.data()), text.size()});
        return where / name;
    }

private:
    path where;
};

// A user who is not root, on a machine that lacks a package and has only the commands that the step needs. A sudo,
// where there is one, says what it was asked and fails. Root runs the copy as nobody, which needs no more than the
// capabilities to change its user and group, as a container's root has.
TEST_P(InstallStep, EndsWithWhatIsMissing) {
    arguments as_another_user;
    if (geteuid() == 0) {
        const passwd* const nobody = getpwnam("nobody");
        if (nobody == nullptr)
            GTEST_SKIP() << "Root is to run the script as another user, and this machine has no user \"nobody\"";
        as_another_user = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                           "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
    }

    const public_folder copy;
    std::filesystem::copy(source_file("scripts"), copy / "scripts");
    copy.write("scripts/packages.txt", "bash\nkorva-absent-package\n");
    std::filesystem::create_directory(copy / "bin");
    for (const char* tool : {"apt-cache", "apt-get", "bash", "dirname", "dpkg-query", "grep", "readlink", "sed"})
        std::filesystem::create_symlink(path("/usr/bin") / tool, copy / "bin" / tool);
    if (GetParam().has_sudo) {
        std::filesystem::permissions(copy.write("bin/sudo", "#!/usr/bin/bash\necho \"sudo $*\"\nexit 1\n"),
                                     perms::owner_exec | perms::group_exec | perms::others_exec,
                                     std::filesystem::perm_options::add);
    }

    const program_result result = run_program(
        as_another_user + arguments{"env", "PATH=" + (copy / "bin").string(), (copy / "scripts/test").string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    , InstallStep,
    testing::Values(install_case{"WithoutSudo", false,
                                 "These packages are missing: korva-absent-package. As root, run: apt-get update && "
                                 "apt-get install korva-absent-package\n"},
                    install_case{"WithSudo", true,
                                 "Installing korva-absent-package\n"
                                 "sudo apt-get update\n"
                                 "sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "
                                 "korva-absent-package\n"
                                 "These packages are not in apt's lists: korva-absent-package\n"}),
    [](const auto& instance) { return instance.param.name; });

} // namespace
} // namespace korva::test
