/*
 * Gives each test a folder of its own and runs programs for it. The folder is named after the
 * running test, so scratch files, and `run_program` with its output file, work only inside a test.
 * `output_of` rests on `run_program`, which polls a `child_process` until it ends.
 */
#include "tests/support/emulation/programs.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace korva::test {
namespace {

path scratch_folder(const testing::TestInfo& test) {
    std::string name = std::string(test.test_suite_name()) + "." + test.name();
    // Parameterised tests have slashes in their names, which would nest folders:
    // "Boot/Cpu.Starts/0" becomes "Boot-Cpu.Starts-0".
    std::ranges::replace(name, '/', '-');
    return built_file("test-runs") / name;
}

class scratch_cleaner : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& test) override { std::filesystem::remove_all(scratch_folder(test)); }

    void OnTestEnd(const testing::TestInfo& test) override {
        if (test.result()->Passed())
            std::filesystem::remove_all(scratch_folder(test));
    }
};

// Initialising this constant registers the listener, which GoogleTest then owns.
const bool cleaner_installed = (testing::UnitTest::GetInstance()->listeners().Append(new scratch_cleaner), true);

} // namespace

path source_file(const path& name) {
    return KORVA_SOURCE_FOLDER / name;
}

path built_file(const path& name) {
    return KORVA_BUILD_FOLDER / name;
}

path scratch_file(const path& name) {
    const path file = scratch_folder(*testing::UnitTest::GetInstance()->current_test_info()) / name;
    std::filesystem::create_directories(file.parent_path());
    return file;
}

path write_scratch_file(const path& name, std::span<const u8> content) {
    tools::replace_file(scratch_file(name), content);
    return scratch_file(name);
}

path write_scratch_file(const path& name, std::string_view text) {
    return write_scratch_file(name, {reinterpret_cast<const u8*>(text.data()), text.size()});
}

std::string read_text(const path& file) {
    std::ostringstream text;
    // A missing or empty file gives an empty string, not an exception.
    text << std::ifstream(file).rdbuf();
    return text.str();
}

child_process::child_process(const arguments& command, const path& output) {
    std::vector<char*> words;
    for (const std::string& word : command)
        words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);

    id = fork();
    if (id < 0)
        throw std::runtime_error("cannot start " + command.front());
    if (id != 0)
        return;
    // Has the child killed when the thread that started it ends, even by a crash; the setting
    // survives `execvp`.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    dup2(open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    // Must follow the line above, so that errors go to the file too.
    dup2(STDOUT_FILENO, STDERR_FILENO);
    execvp(words[0], words.data());
    perror(words[0]);
    // Unlike `exit`, this neither runs the test program's exit handlers nor flushes its copied
    // buffers. Shells use 127 for a command not found.
    _exit(127);
}

child_process::~child_process() {
    // Once reaped, the id may belong to another process, so it must not be signalled.
    if (has_ended())
        return;
    kill(id, SIGKILL);
    waitpid(id, nullptr, 0);
}

bool child_process::has_ended() {
    // A child can be reaped only once, hence the check of `status` first. Death by SIGKILL, signal
    // 9, gives 137.
    if (int raw; status < 0 && waitpid(id, &raw, WNOHANG) == id)
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status >= 0;
}

program_result run_program(const arguments& command) {
    const path output = scratch_file("program-output.txt");
    child_process child(command, output);
    while (!child.has_ended())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return {child.exit_status(), read_text(output)};
}

std::string output_of(const arguments& command) {
    const program_result result = run_program(command);
    if (result.status != 0)
        throw std::runtime_error(command.front() + " failed: " + result.output);
    return result.output;
}

} // namespace korva::test
