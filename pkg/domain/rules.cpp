/*
 * Implements the shared checks, which record problems through a Report instead of stopping at the
 * first. Nested Reports carry longer paths but write to the same ValidationError, which must
 * outlive them.
 */
#include "pkg/domain/rules.h"

#include "pkg/base/text.h"
#include "pkg/base/unix_socket.h"

namespace tormel::domain {

Report Report::At(std::string_view field) const {
  Report nested(*problems_);
  nested.path_ = PathOf(field);
  return nested;
}

Report Report::At(std::string_view list, size_t index) const {
  return At(fmt::format("{}[{}]", list, index));
}

std::string Report::PathOf(std::string_view field) const {
  // The dot appears only between two non-empty parts: "devices[2]" and "devno" give
  // "devices[2].devno", while an empty field leaves "devices[2]".
  return fmt::format("{}{}{}", path_, path_.empty() || field.empty() ? "" : ".", field);
}

void IdentifierList::Check(const Report& item, const std::string& identifier) {
  if (!ValidID(identifier)) item.Add(field_, "must be a lowercase identifier");
  // A malformed identifier is remembered too, so its second occurrence is reported both as
  // malformed and as a duplicate.
  if (!seen_.insert(identifier).second) {
    item.Add(field_, "duplicate {} {}", noun_, Quote(identifier));
  }
}

void CheckDisplayName(const Report& report, std::string_view name) {
  if (!Matches(Pattern::kDisplayName, name)) {
    report.Add("name",
               "must be 1-63 characters of letters, digits, space, dot, underscore or hyphen");
  }
}

void CheckFileName(const Report& report, std::string_view field, std::string_view name) {
  if (!Matches(Pattern::kFileName, name)) {
    report.Add(field, "must be a single file name within the pool");
  }
}

void CheckSocketPath(const Report& report, std::string_view field, std::string_view path) {
  // A path of exactly kMaxSocketPathLength bytes still passes.
  if (path.size() > kMaxSocketPathLength) {
    report.Add(
        field,
        "makes the socket path {} {} bytes long, and the host allows {}: use shorter names or "
        "a shorter state directory",
        Quote(path), path.size(), kMaxSocketPathLength);
  }
}

}  // namespace tormel::domain
