/*
 * Answers questions about an engine by running it and searching the text it prints. HasDevice and
 * HasISCSI take the same path: EngineKey names the file as it stands, a map is searched under that
 * key, and on a miss Run is called and the reading of its output stored. Each question has its own
 * map and mutex, so a slow device listing does not hold up an iSCSI question.
 */
#include "internal/runtime/engine_probes.h"

#include <sys/stat.h>

#include "pkg/base/file.h"
#include "pkg/base/process.h"
#include "pkg/base/text.h"

namespace tormel::runtime {
namespace {

// A port where nothing listens and a target under the reserved top-level name: the engine can only
// fail, and how it fails tells whether it has the driver at all.
constexpr std::string_view kISCSIProbeDrive =
    "driver=iscsi,node-name=probe,transport=tcp,portal=127.0.0.1:1,"
    "target=iqn.2000-01.invalid:tormel-probe,lun=0";

}  // namespace

std::optional<std::string> EngineKey(const std::string& engine) {
  if (engine.empty()) return std::nullopt;
  const Result<struct stat> info = StatFile(engine);
  if (!info.ok()) return std::nullopt;
  // The nanoseconds are padded to nine digits: 7 s and 5 ns end the key in "@7.000000005".
  return fmt::format("{}@{}.{:09}", engine, info->st_mtim.tv_sec, info->st_mtim.tv_nsec);
}

std::set<std::string> ParseDeviceListing(std::string_view output) {
  constexpr std::string_view kPrefix = "name \"";
  std::set<std::string> names;
  for (const std::string_view raw : Split(output, '\n')) {
    const std::string_view line = Trim(raw);
    if (!line.starts_with(kPrefix)) continue;
    const std::string_view rest = line.substr(kPrefix.size());
    const size_t end = rest.find('"');
    // A line that breaks off before its closing quote, or whose name is empty, adds nothing.
    if (end != std::string_view::npos && end > 0) names.emplace(rest.substr(0, end));
  }
  return names;
}

std::string EngineProbes::Run(const std::string& engine,
                              std::initializer_list<std::string> arguments) const {
  Command command{.argv = {engine}};
  command.argv.insert(command.argv.end(), arguments);
  // The exit status is not looked at: the iSCSI probe is meant to fail, and its error text is the
  // answer.
  const Result<CommandOutput> ran =
      RunCommand(Context().WithTimeout(budget_), command, {}, OutputStreams::kMerged);
  return ran.ok() ? ran->out : std::string();
}

bool EngineProbes::HasDevice(const std::string& engine, std::string_view device) {
  const std::optional<std::string> key = EngineKey(engine);
  if (!key) return false;
  const std::lock_guard lock(devices_mutex_);
  auto found = devices_.find(*key);
  if (found == devices_.end()) {
    const std::string listing = Run(engine, {"-machine", "none", "-device", "help"});
    found = devices_.emplace(*key, ParseDeviceListing(listing)).first;
  }
  return found->second.contains(std::string(device));
}

bool EngineProbes::HasISCSI(const std::string& engine) {
  const std::optional<std::string> key = EngineKey(engine);
  if (!key) return false;
  const std::lock_guard lock(iscsi_mutex_);
  auto found = iscsi_.find(*key);
  if (found == iscsi_.end()) {
    const std::string output = Run(engine, {"-machine", "none", "-nodefaults", "-display", "none",
                                            "-S", "-blockdev", std::string(kISCSIProbeDrive)});
    // Both tests are needed. Output without "iSCSI:", such as the empty text of a run that was
    // killed, means no, and the unknown-driver message means no whatever else was printed.
    const bool has = output.find("iSCSI:") != std::string::npos &&
                     output.find("Unknown driver 'iscsi'") == std::string::npos;
    found = iscsi_.emplace(*key, has).first;
  }
  return found->second;
}

}  // namespace tormel::runtime
