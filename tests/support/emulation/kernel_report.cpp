/*
 * Splits the serial log at the kernel's first line and files the "name: value" lines after it by
 * name. `number` relies on `value`, which insists on a single line, while `memory_map` relies on
 * `values`, which keeps repeated lines in the order they were printed.
 */
#include "tests/support/emulation/kernel_report.hpp"

#include <sstream>
#include <stdexcept>

namespace korva::test {

// Without that first line the whole log becomes the preamble and no values are found.
kernel_report::kernel_report(const std::string& serial_log)
    : preamble(serial_log.substr(0, serial_log.find("\nKorva demo kernel\n"))) {
    std::istringstream text(serial_log.substr(preamble.size()));
    for (std::string line; std::getline(text, line);)
        if (const usize colon = line.find(": "); colon != std::string::npos)
            lines.emplace(line.substr(0, colon), line.substr(colon + 2));
}

std::vector<std::string> kernel_report::values(const std::string& name) const {
    std::vector<std::string> found;
    for (auto [line, end] = lines.equal_range(name); line != end; ++line)
        found.push_back(line->second);
    return found;
}

std::string kernel_report::value(const std::string& name) const {
    if (lines.count(name) != 1)
        throw std::runtime_error("the kernel reported \"" + name + "\" " + std::to_string(lines.count(name)) +
                                 " times");
    return lines.find(name)->second;
}

u64 kernel_report::number(const std::string& name) const {
    // Base 0 goes by the prefix: "0x10" and "16" both give 16.
    return std::stoull(value(name), nullptr, 0);
}

std::vector<reported_range> kernel_report::memory_map() const {
    std::vector<reported_range> map;
    for (const std::string& line : values("memory")) {
        std::istringstream words(line);
        reported_range range;
        std::string to;
        // `to` swallows the word between the addresses; the rest of the line is the kind, which
        // may contain spaces.
        words >> std::hex >> range.start >> to >> range.end >> std::ws;
        std::getline(words, range.kind);
        map.push_back(range);
    }
    return map;
}

u32 fnv1a(std::span<const u8> content) {
    u32 hash = 2166136261;
    for (const u8 byte : content)
        hash = (hash ^ byte) * 16777619;
    return hash;
}

} // namespace korva::test
