// scripts/run, on each road that it offers.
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

} // namespace
} // namespace korva::test
