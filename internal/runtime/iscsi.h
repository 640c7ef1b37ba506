#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/result.h"
#include "pkg/domain/storage_pool.h"

// The LUNs of iSCSI pools, as the host's libiscsi tools (iscsi-ls, iscsi-readcapacity16) report
// them. The CHAP password reaches the tools only through their environment: never an argument, a
// URL, an error or a log line.
namespace tormel::runtime {

struct ISCSILUN {
  int Number = 0;
  uint64_t Bytes = 0;

  bool operator==(const ISCSILUN&) const = default;
};

// How the tools reach a pool's target.
struct ISCSIConnection {
  std::vector<std::string> Env;            // LIBISCSI_CHAP_PASSWORD, when the pool has one.
  std::vector<std::string> InitiatorArgs;  // -i and the initiator, when the pool names one.
  std::string BaseURL;                     // iscsi://[user@]portal:port
};
ISCSIConnection ISCSIArgs(const domain::StoragePool& pool);

// What a tool printed on both its outputs, and how it ended.
struct ToolRun {
  std::string Output;
  Status Ended;
};
// Runs a tool with `LANG=C` and `env` as its whole environment, under the context.
using ISCSIToolRunner =
    std::function<ToolRun(const Context& ctx, const std::vector<std::string>& env,
                          const std::string& tool, const std::vector<std::string>& args)>;
ToolRun RunISCSITool(const Context& ctx, const std::vector<std::string>& env,
                     const std::string& tool, const std::vector<std::string>& args);

// The disk LUNs listed for `target`, and whether the target was listed at all.
std::pair<std::vector<int>, bool> ParseISCSILs(std::string_view output, std::string_view target);
// The error a tool run stands for when it gave no usable answer.
Error ToolError(const Status& ended, std::string_view output);

// Discovers LUNs through a runner and keeps each answer, failures too, for 30 seconds. Safe on
// any thread; no lock is held while tools run.
class ISCSILister {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kFreshFor{30};
  static constexpr std::chrono::seconds kDiscoveryBudget{20};

  explicit ISCSILister(ISCSIToolRunner runner = RunISCSITool,
                       Clock clock = std::chrono::steady_clock::now)
      : runner_(std::move(runner)), clock_(std::move(clock)) {}

  // Through the cache, which pools with equal connection settings share.
  Result<std::vector<ISCSILUN>> List(const Context& ctx, const domain::StoragePool& pool);
  // Without it.
  Result<std::vector<ISCSILUN>> Discover(const Context& ctx, const domain::StoragePool& pool) const;
  Result<uint64_t> Capacity(const Context& ctx, int lun, const domain::StoragePool& pool) const;

 private:
  struct Entry {
    std::chrono::steady_clock::time_point At;
    Result<std::vector<ISCSILUN>> LUNs;
  };

  const ISCSIToolRunner runner_;
  const Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Entry> cache_;
};

// The one that the daemon's listings share.
ISCSILister& SharedISCSILister();

}  // namespace tormel::runtime
