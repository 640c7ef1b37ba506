/*
 * Finds the LUNs of an iSCSI pool by running libiscsi's command-line tools and reading the text
 * they print. List answers from its cache or calls Discover, which takes the LUN numbers from
 * iscsi-ls, or probes for them when the listing is unusable, and then asks Capacity for the sizes.
 * ISCSIVolumes turns the result into volumes of the pool. Both tools go through the lister's
 * runner, which can be replaced.
 */
#include <charconv>

#include "internal/runtime/iscsi.h"
#include "internal/runtime/manager.h"
#include "pkg/base/process.h"
#include "pkg/base/text.h"

namespace tormel::runtime {
namespace {

// Probing covers LUNs 0 to 7; a LUN numbered 8 or higher is found through the listing alone.
constexpr int kProbedLUNs = 8;

// The whole text must be the number: "12" gives 12, while "12x", an empty text and a value too
// large for the type give nothing.
template <class Number>
std::optional<Number> Decimal(std::string_view text) {
  Number number{};
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (failure != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return number;
}

std::vector<std::string_view> TrimmedLines(std::string_view output) {
  std::vector<std::string_view> lines;
  for (std::string_view line : Split(output, '\n')) lines.push_back(Trim(line));
  return lines;
}

// The NUL between the fields keeps "ab", "c" apart from "a", "bc"; it needs the explicit length,
// as the literal alone would make an empty view. The password is part of the key, so a corrected
// one is not answered with the refusal kept for the wrong one.
std::string CacheKey(const domain::StoragePool& pool) {
  return Join(std::vector<std::string>{pool.PortalAddress(), pool.Target, pool.Initiator, pool.User,
                                       pool.Password},
              std::string_view("\0", 1));
}

}  // namespace

ISCSIConnection ISCSIArgs(const domain::StoragePool& pool) {
  ISCSIConnection connection;
  if (!pool.Password.empty()) connection.Env.push_back("LIBISCSI_CHAP_PASSWORD=" + pool.Password);
  if (!pool.Initiator.empty()) connection.InitiatorArgs = {"-i", pool.Initiator};
  connection.BaseURL =
      "iscsi://" + (pool.User.empty() ? "" : pool.User + "@") + pool.PortalAddress();
  return connection;
}

ToolRun RunISCSITool(const Context& ctx, const std::vector<std::string>& env,
                     const std::string& tool, const std::vector<std::string>& args) {
  const Result<std::string> path = LookPath(tool);
  if (!path.ok()) {
    return {.Ended = Errorf("{} is not installed (libiscsi-bin): {}", tool, path.error())};
  }
  Command command{.argv = {*path}, .env = {"LANG=C"}};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env.insert(command.env.end(), env.begin(), env.end());
  Result<CommandOutput> run = RunCommand(ctx, std::move(command), {}, OutputStreams::kMerged);
  if (!run.ok()) return {.Ended = run.error()};
  // The output is kept even when the tool failed: Discover may still use LUNs from it, and
  // ToolError looks there for the message.
  ToolRun answer{.Output = std::move(run->out)};
  if (!run->status.success()) answer.Ended = Errorf("{}: {}", tool, run->status.ToString());
  return answer;
}

// Reads the listing line by line, remembering whether the latest "Target:" line named the wanted
// target. For "Lun:1 Type:DIRECT_ACCESS" the number is "1" and the kind is the rest from the blank
// on; other device types, such as a controller, are skipped.
std::pair<std::vector<int>, bool> ParseISCSILs(std::string_view output, std::string_view target) {
  std::vector<int> luns;
  bool listed = false;
  std::string_view current;
  bool in_target = false;
  for (std::string_view line : TrimmedLines(output)) {
    if (line.starts_with("Target:")) {
      current = line.substr(7);
      current = current.substr(0, current.find(' '));
      in_target = current == target;
      if (in_target) {
        listed = true;
        // If the target is listed more than once, the last listing replaces the earlier ones, so
        // its LUNs do not appear twice.
        luns.clear();
      }
      continue;
    }
    if (!in_target || !line.starts_with("Lun:")) continue;
    const std::string_view rest = line.substr(4);
    const size_t blank = rest.find(' ');
    const std::string_view number = rest.substr(0, blank);
    const std::string_view kind = blank == rest.npos ? "" : rest.substr(blank);
    if (kind.find("DIRECT_ACCESS") == kind.npos) continue;
    if (const std::optional<int> lun = Decimal<int>(number)) luns.push_back(*lun);
  }
  return {luns, listed};
}

// Prefers the tool's last line of output to its exit status, since that line usually says more. A
// run that ended well gets a fixed text, as its output just lacked the answer.
Error ToolError(const Status& ended, std::string_view output) {
  const std::vector<std::string_view> lines = TrimmedLines(Trim(output));
  const std::string_view last = lines.empty() ? "" : lines.back();
  if (!ended.ok()) return last.empty() ? ended.error() : Error(std::string(last));
  return Error("no answer from the target");
}

Result<uint64_t> ISCSILister::Capacity(const Context& ctx, int lun,
                                       const domain::StoragePool& pool) const {
  const ISCSIConnection connection = ISCSIArgs(pool);
  std::vector<std::string> args = connection.InitiatorArgs;
  args.push_back(fmt::format("{}/{}/{}", connection.BaseURL, pool.Target, lun));
  // At most two runs, the second only after a unit attention. A run that ended well but printed no
  // readable "Total size:" line is an error too.
  for (int attempt = 1;; ++attempt) {
    const ToolRun run = runner_(ctx, connection.Env, "iscsi-readcapacity16", args);
    if (run.Ended.ok()) {
      for (std::string_view line : TrimmedLines(run.Output)) {
        if (!line.starts_with("Total size:")) continue;
        if (const auto bytes = Decimal<uint64_t>(Trim(line.substr(11)))) return *bytes;
      }
    }
    // A target reports a unit attention once after a change; the next command goes through.
    if (attempt == 2 || run.Output.find("UNIT_ATTENTION") == std::string::npos) {
      return ToolError(run.Ended, run.Output);
    }
  }
}

Result<std::vector<ISCSILUN>> ISCSILister::Discover(const Context& ctx,
                                                    const domain::StoragePool& pool) const {
  const ISCSIConnection connection = ISCSIArgs(pool);
  std::vector<std::string> args = connection.InitiatorArgs;
  args.push_back("-s");
  args.push_back(connection.BaseURL);

  std::optional<std::vector<int>> numbers;
  std::optional<Error> listing_error;
  for (int attempt = 0; attempt < 2 && !numbers; ++attempt) {
    const ToolRun run = runner_(ctx, connection.Env, "iscsi-ls", args);
    auto [luns, listed] = ParseISCSILs(run.Output, pool.Target);
    // A failed login still lists the target, which discovery reached, but none of its LUNs: that
    // is no empty pool.
    if (listed && (run.Ended.ok() || !luns.empty())) {
      numbers = std::move(luns);
    } else {
      listing_error = ToolError(run.Ended, run.Output);
    }
  }
  if (!numbers) {
    // Some targets answer commands but not the listing.
    numbers.emplace();
    // The sizes found while probing are dropped and asked for again below, which keeps one path
    // for both sources of numbers.
    for (int lun = 0; lun < kProbedLUNs; ++lun) {
      if (Capacity(ctx, lun, pool).ok()) numbers->push_back(lun);
    }
    if (numbers->empty()) {
      if (listing_error) return *listing_error;
      return Error("the target reports no LUNs");
    }
  }
  std::vector<ISCSILUN> luns;
  // One LUN without a readable size fails the whole discovery, so a list never holds a LUN of
  // unknown size.
  for (int lun : *numbers) luns.push_back({.Number = lun, .Bytes = TRY(Capacity(ctx, lun, pool))});
  return luns;
}

Result<std::vector<ISCSILUN>> ISCSILister::List(const Context& ctx,
                                                const domain::StoragePool& pool) {
  const std::string key = CacheKey(pool);
  {
    std::lock_guard lock(mutex_);
    if (auto found = cache_.find(key); found != cache_.end()) {
      if (clock_() - found->second.At < kFreshFor) return found->second.LUNs;
    }
  }
  // Runs without the lock, so a slow target does not hold up other pools. Two callers that miss
  // together both run the tools, and the later answer replaces the earlier.
  Result<std::vector<ISCSILUN>> luns = Discover(ctx.WithTimeout(kDiscoveryBudget), pool);
  std::lock_guard lock(mutex_);
  // The clock is read again after the discovery, so even an answer that took 20 seconds is kept
  // for the full 30.
  cache_.insert_or_assign(key, Entry{.At = clock_(), .LUNs = luns});
  return luns;
}

ISCSILister& SharedISCSILister() {
  static ISCSILister lister;
  return lister;
}

// A pool that cannot be listed gives a warning and no volumes, so the caller cannot tell it from
// an empty one by the result. The users are looked up under pool and volume name, such as
// "san/lun1".
std::vector<domain::Volume> Manager::ISCSIVolumes(const Context& ctx,
                                                  const domain::StoragePool& pool,
                                                  const VolumeUsers& users) {
  const Result<std::vector<ISCSILUN>> luns = SharedISCSILister().List(ctx, pool);
  if (!luns.ok()) {
    log_.Warn("listing iSCSI LUNs", "pool", pool.Name, "target", pool.Target, "error",
              luns.error());
    return {};
  }
  std::vector<domain::Volume> volumes;
  for (const ISCSILUN& lun : *luns) {
    domain::Volume volume{
        .Pool = pool.Name,
        .Name = fmt::format("lun{}", lun.Number),
        .Path = fmt::format("iscsi://{}/{}/{}", pool.PortalAddress(), pool.Target, lun.Number),
        .Bytes = lun.Bytes,
        .Format = domain::VolumeFormat("lun"),
        .Aligned = true};
    if (auto found = users.find(pool.Name + "/" + volume.Name); found != users.end()) {
      volume.InUseBy = found->second;
    }
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

}  // namespace tormel::runtime
