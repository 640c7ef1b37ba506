#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "pkg/base/duration.h"

namespace tormel::runtime {

// Names an engine file as it is now: its path and modification time. Empty when the file cannot
// be examined.
std::optional<std::string> EngineKey(const std::string& engine);

// The device types in the output of "-device help": lines `name "<type>"...`, blanks around them
// allowed.
std::set<std::string> ParseDeviceListing(std::string_view output);

// What the engine program can do, found by running it and remembered per engine file, so that a
// replaced engine is asked again. An answer that could not be had counts as "no" and is kept as
// well. Safe from any thread; one lock is held across each run, so concurrent askers wait for it.
class EngineProbes {
 public:
  // How long one run may take before it is killed.
  explicit EngineProbes(Duration budget = 5s) : budget_(budget) {}

  // Whether the engine lists a device type of exactly that name.
  bool HasDevice(const std::string& engine, std::string_view device);
  // Whether the engine can open iSCSI block devices.
  bool HasISCSI(const std::string& engine);

 private:
  // The combined output of a run, whatever its end; empty when it had to be killed.
  std::string Run(const std::string& engine, std::initializer_list<std::string> arguments) const;

  const Duration budget_;
  std::mutex devices_mutex_;
  std::map<std::string, std::set<std::string>> devices_;
  std::mutex iscsi_mutex_;
  std::map<std::string, bool> iscsi_;
};

}  // namespace tormel::runtime
