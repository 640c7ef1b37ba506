/*
 * Describes storage pools and decides which directories may hold one. Directory and iSCSI pools
 * are handled directly, while other kinds get their location and volume formats from rules
 * registered at run time. Those rules and the protected paths share one process-wide record behind
 * a reader-writer lock, so registration and protection must happen before the checks that depend
 * on them.
 */
#include "pkg/domain/storage_pool.h"

#include <mutex>
#include <shared_mutex>

#include "pkg/base/json_form.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"
#include "pkg/netaddr/netaddr.h"

namespace tormel::domain {
namespace {

constexpr std::string_view kISCSIPort = "3260";
constexpr std::string_view kSystemDirectories[] = {"/etc",  "/proc", "/sys",   "/dev",
                                                   "/run",  "/boot", "/usr",   "/bin",
                                                   "/sbin", "/lib",  "/lib64", "/root"};

struct PoolPolicy {
  std::shared_mutex mutex;
  std::map<StoragePoolKind, PoolKindRules> kinds;
  std::vector<std::string> protected_paths;
};

PoolPolicy& Policy() {
  // Created on first use and never destroyed, so the record stays usable while the process exits.
  static auto* const policy = new PoolPolicy;
  return *policy;
}

}  // namespace

std::string StoragePool::Location() const {
  if (Kind == kPoolDir) return Path;
  if (Kind == kPoolISCSI) return fmt::format("iscsi://{}/{}", PortalAddress(), Target);
  // This is a copy, and the lock is released by the time it arrives. The Location callback can
  // therefore use the registry itself without deadlocking.
  const std::optional<PoolKindRules> rules = PoolKindRulesOf(Kind);
  return rules && rules->Location ? rules->Location(*this) : Kind.str();
}

std::vector<VolumeFormat> StoragePool::VolumeKinds() const {
  if (Kind == kPoolDir) return {kVolumeECKD, kVolumeFBA, kVolumeRaw};
  // A kind without registered rules yields an empty list, not an error.
  return PoolKindRulesOf(Kind).value_or(PoolKindRules()).Creates;
}

std::string StoragePool::PortalAddress() const {
  if (Portal.empty() || netaddr::SplitHostPort(Portal)) return Portal;
  // Brackets are stripped before joining, so "fd00::5" and "[fd00::5]" both become
  // "[fd00::5]:3260".
  return netaddr::JoinHostPort(Trim(Portal, "[]"), kISCSIPort);
}

void StoragePool::Describe(json::Form& form) {
  form.SetUnknownKeys(json::UnknownKeys::kIgnore);
  form.Field("id", ID);
  form.Field("name", Name);
  form.Field("kind", Kind);
  form.OmitEmpty("path", Path);
  form.OmitEmpty("portal", Portal);
  form.OmitEmpty("target", Target);
  form.OmitEmpty("initiator", Initiator);
  form.OmitEmpty("user", User);
  form.InputOnly("password", Password);

  // What is derived goes through locals, so that reading drops it.
  bool has_password = !Password.empty();
  std::string location = Location();
  std::vector<VolumeFormat> volume_kinds = VolumeKinds();
  form.OmitEmpty("has_password", has_password);
  form.OmitEmpty("options", Options);
  form.OmitEmpty("location", location);
  form.OmitEmpty("volume_kinds", volume_kinds);
}

void RegisterPoolKindRules(const StoragePoolKind& kind, std::optional<PoolKindRules> rules) {
  std::unique_lock lock(Policy().mutex);
  // emplace leaves an existing entry alone, so the old rules have to go first for the new ones to
  // take effect.
  Policy().kinds.erase(kind);
  if (rules) Policy().kinds.emplace(kind, std::move(*rules));
}

std::optional<PoolKindRules> PoolKindRulesOf(const StoragePoolKind& kind) {
  std::shared_lock lock(Policy().mutex);
  auto found = Policy().kinds.find(kind);
  if (found == Policy().kinds.end()) return std::nullopt;
  return found->second;
}

void ProtectPaths(const std::vector<std::string>& paths) {
  std::unique_lock lock(Policy().mutex);
  Policy().protected_paths.clear();
  for (const std::string& path : paths) {
    if (path.starts_with('/')) Policy().protected_paths.push_back(CleanPath(path));
  }
}

std::string PoolPathProblem(std::string_view path) {
  if (!path.starts_with('/')) return "must be an absolute path";
  if (HasControlCharacter(path) || path.find(',') != path.npos) {
    return "must not contain a comma or a control character";
  }
  // This looks at the raw text, before CleanPath can fold anything away. It is a substring search,
  // so a name like "a..b" is refused too.
  if (path.find("..") != path.npos) return R"(must not contain "..")";

  const std::string clean = CleanPath(path);
  // Comparing the cleaned form also catches spellings such as "//".
  if (clean == "/") return "must not be the root directory";
  for (std::string_view directory : kSystemDirectories) {
    if (PathWithin(clean, directory)) return fmt::format("must not be inside {}", directory);
  }
  std::shared_lock lock(Policy().mutex);
  for (const std::string& own : Policy().protected_paths) {
    // Both directions matter: with "/var/lib/x" protected, "/var/lib/x/pools" lies inside it and
    // "/var/lib" contains it.
    if (PathWithin(clean, own) || PathWithin(own, clean)) {
      return "must not overlap the directories TORMEL keeps its own state in";
    }
  }
  return "";
}

}  // namespace tormel::domain
