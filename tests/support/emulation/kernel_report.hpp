// The "name: value" lines that the demo kernel printed.
#pragma once

#include "runtime/types.hpp"

#include <map>
#include <span>
#include <string>
#include <vector>

namespace korva::test {

struct reported_range {
    u64 start, end;
    std::string kind;

    bool operator==(const reported_range&) const = default;
};

class kernel_report {
public:
    explicit kernel_report(const std::string& serial_log);

    bool sound() const { return value("verdict") == "sound"; }
    // Everything on the serial port ahead of the kernel's first line.
    const std::string& before_kernel() const { return preamble; }

    std::vector<std::string> values(const std::string& name) const;
    // These two throw unless there is exactly one such line.
    std::string value(const std::string& name) const;
    u64 number(const std::string& name) const;
    std::vector<reported_range> memory_map() const;

private:
    std::string preamble;
    std::multimap<std::string, std::string> lines;
};

// As the kernel reports it for its initrd.
u32 fnv1a(std::span<const u8> content);

} // namespace korva::test
