// The places and programs that tests outside the process need.
#pragma once

#include "tests/support/concatenation.hpp"
#include "tools/files.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korva::test {

using path = std::filesystem::path;
using arguments = std::vector<std::string>;
using tools::bytes;
using tools::bytes_of;
using tools::hex;
using tools::read_file;

path source_file(const path& name);
path built_file(const path& name);

// A file in a folder of the running test's own, under build/test-runs. The folder is kept only when the test fails.
path scratch_file(const path& name);
path write_scratch_file(const path& name, std::span<const u8> content);
path write_scratch_file(const path& name, std::string_view text);

std::string read_text(const path& file);

// A program running in the background, with its output in a file. It does not outlive this object, nor the test.
class child_process {
public:
    child_process(const arguments& command, const path& output);
    child_process(const child_process&) = delete;
    ~child_process();

    bool has_ended();
    // Once it has ended; 128 plus the number of a signal that killed it.
    int exit_status() const { return status; }

private:
    pid_t id;
    int status = -1;
};

struct program_result {
    int status;
    std::string output; // both streams
};

program_result run_program(const arguments& command);
// Throws when the program fails.
std::string output_of(const arguments& command);

} // namespace korva::test
