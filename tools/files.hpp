// Files and failures, as the host tools handle them.
#pragma once

#include "runtime/types.hpp"

#include <cstring>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace korva::tools {

using bytes = std::vector<u8>;

// Why a tool cannot go on, in one line that says what is wrong and what to do about it.
struct refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bytes read_file(const std::filesystem::path& path);

// The file gets all of the content or stays as it was.
void replace_file(const std::filesystem::path& path, std::span<const u8> content);

std::string hex(u64 value);

template <class T>
std::span<const u8> bytes_of(const T& record) {
    return {reinterpret_cast<const u8*>(&record), sizeof record};
}

template <class T>
void append(bytes& content, const T& record) {
    content.resize(content.size() + sizeof record);
    std::memcpy(content.data() + content.size() - sizeof record, &record, sizeof record);
}

} // namespace korva::tools
