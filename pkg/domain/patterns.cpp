/*
 * Checks text fields against a fixed table of regular expressions, one row per Pattern. The first
 * call to Matches compiles the whole table into a map, and later calls only look up their
 * expression and run it. An expression that RE2 rejects ends the process at that first call,
 * whichever pattern was asked for.
 */
#include "pkg/domain/patterns.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdlib>
#include <map>

namespace tormel::domain {
namespace {

constexpr std::pair<Pattern, const char*> kExpressions[] = {
    {Pattern::kID, R"(^[a-z][a-z0-9-]{2,62}$)"},
    {Pattern::kUUID, R"(^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$)"},
    {Pattern::kLockReason, R"(^[a-z][a-z0-9-]{0,31}$)"},
    {Pattern::kDisplayName, R"(^[A-Za-z0-9][A-Za-z0-9 ._-]{0,62}$)"},
    {Pattern::kFileName, R"(^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$)"},
    {Pattern::kDevNo, R"(^(fe|[0-9a-f]{2})\.[0-3]\.[0-9a-f]{4}$)"},
    {Pattern::kS370DevNo, R"(^[0-9a-f]{3}$)"},
    {Pattern::kHostInterface, R"(^[A-Za-z0-9_.:@-]{1,15}$)"},
    {Pattern::kMAC, R"(^([0-9a-f]{2}:){5}[0-9a-f]{2}$)"},
    {Pattern::kHostname, R"(^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)"
                         R"((\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$)"},
    {Pattern::kGuestUser, R"(^[a-z_][a-z0-9_-]{0,31}$)"},
    {Pattern::kLoadParameter, R"(^[A-Za-z0-9 .]{0,8}$)"},
    {Pattern::kHostOrAddress,
     R"(^(\[?[0-9A-Fa-f:.]+\]?|[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?)$)"},
    {Pattern::kCPUList, R"(^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$)"},
    {Pattern::kISCSIName, R"(^(iqn\.\d{4}-\d{2}\.[a-z0-9][a-z0-9.-]*(:[A-Za-z0-9.:_-]+)?)"
                          R"(|eui\.[0-9A-Fa-f]{16}|naa\.[0-9A-Fa-f]{16,32})$)"},
    {Pattern::kPortal, R"(^([A-Za-z0-9][A-Za-z0-9.-]*|\[[0-9A-Fa-f:.]+\])(:\d{1,5})?$)"},
    {Pattern::kLUN, R"(^lun(0|[1-9][0-9]{0,4})$)"},
    {Pattern::kISCSIUser, R"(^[A-Za-z0-9._@-]{1,64}$)"},
    {Pattern::kVolumeName, R"(^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$)"},
};

std::map<Pattern, RE2> CompileAll() {
  std::map<Pattern, RE2> compiled;
  for (const auto& [pattern, expression] : kExpressions) {
    // The RE2 object is built in place inside its map node. If a pattern had two rows, the first
    // would stay in force.
    const RE2& regex = compiled.try_emplace(pattern, expression).first->second;
    if (!regex.ok()) {
      fmt::print(stderr, "tormel: cannot compile {}: {}\n", expression, regex.error());
      std::abort();
    }
  }
  return compiled;
}

}  // namespace

bool Matches(Pattern pattern, std::string_view text) {
  // Never destroyed: other threads may still be validating while the process exits.
  static const auto* const compiled = new std::map<Pattern, RE2>(CompileAll());
  // FullMatch has to consume the whole text, so "lun0" followed by a line end is refused. A
  // Pattern without a table row makes at() throw std::out_of_range, so a new enumerator needs a
  // row as well.
  return RE2::FullMatch({text.data(), text.size()}, compiled->at(pattern));
}

}  // namespace tormel::domain
