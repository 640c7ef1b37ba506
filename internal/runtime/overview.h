#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pkg/base/json_fwd.h"
#include "pkg/base/result.h"
#include "pkg/domain/node.h"

namespace tormel::runtime {

struct ExecutionSpaceStatus;

struct Capacity {
  int64_t VCPU = 0;
  uint64_t MemoryBytes = 0;

  void Describe(json::Form& form);
};

struct Notice {
  std::string Kind;
  std::string Subject;
  std::string SubjectName;
  std::string Message;

  void Describe(json::Form& form);
};

struct StorageSummary {
  std::string Name;
  std::string Kind;
  std::string Path;
  int64_t Volumes = 0;
  int64_t UsedBy = 0;
  bool Reachable = false;
  std::string Note;
  uint64_t CapacityBytes = 0;
  uint64_t FreeBytes = 0;
  uint64_t ProvisionedBytes = 0;
  uint64_t OnDiskBytes = 0;
  std::string Filesystem;  // st_dev in decimal: pools on one file system share it.

  void Describe(json::Form& form);
};

struct NetworkSummary {
  std::string Name;
  std::string Scope;
  std::string Kind;
  int64_t Attachments = 0;
  bool Operational = false;
  std::string Note;

  void Describe(json::Form& form);
};

// One Node at a glance. Computed afresh; nothing of it is stored.
struct Overview {
  domain::Node Node;  // Its State is the computed one.
  Capacity Configured;
  Capacity Allocated;
  Capacity Running;
  std::map<std::string, int64_t> ExecutionSpaceCounts;
  std::map<std::string, int64_t> HealthCounts;
  int64_t TotalExecutionSpaces = 0;
  std::vector<Notice> Warnings;
  std::vector<Notice> Blockers;
  std::vector<StorageSummary> Storage;
  std::vector<NetworkSummary> Network;

  void Describe(json::Form& form);
};

// Keyed by pool name, and by "<scope>/<network>".
using UseCounts = std::map<std::string, int64_t>;

// The names in a directory, sorted; replaceable so that tests can make a listing fail.
using DirectoryLister = std::function<Result<std::vector<std::string>>(const std::string& dir)>;
DirectoryLister& OverviewDirectoryLister();

void CollectExecutionSpaceNotices(Overview& overview, const domain::ExecutionSpace& space,
                                  const ExecutionSpaceStatus& status, const domain::Health& health);
void CollectAttachmentNotices(Overview& overview, const domain::Node& node,
                              const domain::ExecutionSpace& space);
void CollectCapacityNotices(Overview& overview);
void CollectNetworkNotices(Overview& overview);
// Regular files only, hidden ones too; false when the directory cannot be listed.
std::pair<int64_t, bool> CountVolumes(const std::string& dir);
void MeasurePool(StorageSummary& summary);

}  // namespace tormel::runtime
