/*
 * Reads a file of "name: number unit" lines into a map, skipping lines that have no colon or no
 * number after it.
 */
#include "internal/runtime/meminfo.h"

#include "pkg/base/file.h"
#include "pkg/base/text.h"

namespace tormel::runtime {

std::map<std::string, uint64_t> ReadMeminfo(const std::string& path) {
  std::map<std::string, uint64_t> figures;
  const Result<std::string> text = ReadFile(path);
  if (!text.ok()) return figures;
  for (const std::string_view line : Split(*text, '\n')) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::vector<std::string_view> fields = Fields(line.substr(colon + 1));
    const std::optional<uint64_t> number =
        fields.empty() ? std::nullopt : ParseInt<uint64_t>(fields[0]);
    if (!number) continue;
    // Figures without the unit are kept as they are: "HugePages_Total: 4" stays 4, while
    // "MemTotal: 16 kB" becomes 16384.
    const bool kibibytes = fields.size() > 1 && fields[1] == "kB";
    figures[std::string(line.substr(0, colon))] = kibibytes ? *number * 1024 : *number;
  }
  return figures;
}

}  // namespace tormel::runtime
