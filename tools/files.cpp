#include "tools/files.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace korva::tools {

bytes read_file(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        throw refusal("cannot be read (" + error.message() + "); check the path");

    bytes content(size);
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(size)))
        throw refusal("cannot be read (" + std::string(std::strerror(errno)) + "); check its permissions");
    return content;
}

void replace_file(const std::filesystem::path& path, std::span<const u8> content) {
    // The rename would put a plain file in the place of a disk or of /dev/null.
    if (std::filesystem::is_other(path))
        throw refusal("cannot write " + path.string() + " (not a plain file); name a file in a writable folder");

    const std::string partial = path.string() + ".partial" + std::to_string(getpid());
    std::ofstream file(partial, std::ios::binary);
    file.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    file.close();
    if (file && std::rename(partial.c_str(), path.c_str()) == 0)
        return;

    const std::string reason = std::strerror(errno);
    std::remove(partial.c_str());
    throw refusal("cannot write " + path.string() + " (" + reason + "); name a file in a writable folder");
}

std::string hex(u64 value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

} // namespace korva::tools
