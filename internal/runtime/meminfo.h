#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tormel::runtime {

// The figures of /proc/meminfo in bytes, by their names; empty when the file cannot be read.
std::map<std::string, uint64_t> ReadMeminfo(const std::string& path = "/proc/meminfo");

}  // namespace tormel::runtime
