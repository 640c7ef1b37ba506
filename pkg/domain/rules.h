#pragma once

// What the validators share. Private to the package: others include validate.h.

#include <set>
#include <string>
#include <string_view>

#include "pkg/domain/architecture.h"
#include "pkg/domain/patterns.h"
#include "pkg/domain/validate.h"

namespace tormel::domain {

// Below this, listening takes privileges that an engine does not have.
inline constexpr uint16_t kFirstUnprivilegedPort = 1024;

// Files problems under the path of one record.
class Report {
 public:
  explicit Report(ValidationError& problems) : problems_(&problems) {}

  Report At(std::string_view field) const;
  Report At(std::string_view list, size_t index) const;

  // An empty `field` stands for the record itself.
  template <class... Args>
  void Add(std::string_view field, fmt::format_string<const Args&...> format,
           const Args&... args) const {
    problems_->Add(PathOf(field), format, args...);
  }

 private:
  std::string PathOf(std::string_view field) const;

  ValidationError* problems_;
  std::string path_;
};

// The identifiers of one list, each of which has to be well-formed and unique in it.
class IdentifierList {
 public:
  // `noun` completes "duplicate ...".
  IdentifierList(std::string_view field, std::string_view noun) : field_(field), noun_(noun) {}

  void Check(const Report& item, const std::string& identifier);

 private:
  std::string_view field_;
  std::string_view noun_;
  std::set<std::string> seen_;
};

void CheckDisplayName(const Report& report, std::string_view name);
void CheckFileName(const Report& report, std::string_view field, std::string_view name);
// Blames `field` when the kernel would not take `path` for a socket.
void CheckSocketPath(const Report& report, std::string_view field, std::string_view path);

// Two different Execution Spaces of one Node.
inline bool AreNeighbours(const ExecutionSpace& a, const ExecutionSpace& b) {
  return a.ID != b.ID && a.NodeID == b.NodeID;
}

// A definition under validation.
struct Subject {
  const ExecutionSpace& space;
  const ArchitectureInfo& architecture;  // Only its name is set when it is not registered.
  const Node* node;                      // May be null.
};

void ValidateDevices(const Report& report, const Subject& subject);
void ValidateNetworks(const Report& report, const Subject& subject);
void ValidateGuestInit(const Report& report, const Subject& subject);
void ValidateConsoles(const Report& report, const Subject& subject);
void ValidateSystemLoad(const Report& report, const Subject& subject);

}  // namespace tormel::domain
