#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/domain/device.h"
#include "pkg/domain/problems.h"
#include "pkg/domain/volume.h"

namespace tormel::domain {

// Further kinds exist only with registered rules.
using StoragePoolKind = TextEnum<struct StoragePoolKindTag>;
inline const StoragePoolKind kPoolDir{"dir"};
inline const StoragePoolKind kPoolISCSI{"iscsi"};

struct StoragePool {
  std::string ID;
  std::string Name;
  StoragePoolKind Kind;
  std::string Path;  // Of a directory pool.
  std::string Portal;
  std::string Target;
  std::string Initiator;
  std::string User;
  std::string Password;                        // Read from JSON, never written.
  std::map<std::string, std::string> Options;  // Of a registered kind.
  // Never stored or in JSON: with an empty Password, the store drops the stored secret instead of
  // keeping it for a pool that is written again without one.
  bool ForgetPassword = false;

  bool IsBlockPool() const { return Kind != kPoolDir; }
  // Where the pool is, for people to read.
  std::string Location() const;
  // The formats that the pool can create.
  std::vector<VolumeFormat> VolumeKinds() const;
  // The iSCSI portal, with the default port unless it names one.
  std::string PortalAddress() const;

  void Describe(json::Form& form);
  bool operator==(const StoragePool&) const = default;
};

// A problem whose field is named relative to the pool.
using FieldProblem = Problem;

// What a build brings along with a further pool kind. Either function may be absent.
struct PoolKindRules {
  std::function<std::vector<FieldProblem>(const StoragePool&)> Validate;
  std::vector<DeviceKind> Devices;  // The device kinds that such a pool can back.
  std::vector<VolumeFormat> Creates;
  std::function<std::string(const StoragePool&)> Location;
};

// The built-in kinds have no entry; registering nothing removes one. Safe on any thread.
void RegisterPoolKindRules(const StoragePoolKind& kind, std::optional<PoolKindRules> rules);
std::optional<PoolKindRules> PoolKindRulesOf(const StoragePoolKind& kind);

// Replaces the list of the daemon's own files and directories, which no pool may overlap.
// Entries that are not absolute are skipped.
void ProtectPaths(const std::vector<std::string>& paths);

// Why `path` cannot hold a directory pool; empty when it can. The check is purely lexical:
// whoever prepares the directory has to resolve symbolic links and ask again.
std::string PoolPathProblem(std::string_view path);

}  // namespace tormel::domain
