#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/log.h"

namespace tormel::runtime {

// The kernel image that is rated: a reference program at X'10000' and the address of its first
// instruction in bytes 4 to 7.
std::string RatingProgram();

// Rating engines of `engine` whose parent is process 1, found under `proc` (a /proc tree).
std::vector<pid_t> RatingOrphans(const std::string& proc, const std::string& engine);
// Kills those that /proc lists, so that a daemon that died cannot leave them running.
void ReapRatingOrphans(const std::string& engine);

struct RatingSettings {
  std::string Engine;
  std::string FirmwarePath;  // Empty for none.
  Duration Warmup = 500ms;
  Duration Window = 1500ms;
  Duration Budget = 10s;  // For one measurement, the engine's start included.
};

// Runs the program on a one-processor engine and counts what it executes: MIPS per processor.
// The engine is gone when this returns, and so is its directory.
Result<double> MeasureRating(const Context& ctx, const RatingSettings& settings);

// The rating of each engine file, measured when asked and remembered. A measurement that fails
// counts as 0 and is logged. Safe from any thread; measurements take turns.
class ProcessorRating {
 public:
  ProcessorRating(RatingSettings settings, Logger log);
  // Cuts a measurement under way short and waits for it.
  ~ProcessorRating();

  // What was last measured for the engine file as it is now; 0 when nothing was.
  double Cached() const;
  // Measures unless a figure is remembered and `force` is not set.
  double Rate(bool force);
  // A forced measurement on a thread of its own, unless one is already under way. Callers that
  // cannot wait seconds for the figure read Cached() instead.
  void RefreshInBackground();

 private:
  friend class ManagerPeer;

  const RatingSettings settings_;
  const Logger log_;
  CancelSource stop_;
  std::mutex measuring_;  // Held across each measurement.
  mutable std::mutex mutex_;
  std::map<std::string, double> cache_;
  bool refreshing_ = false;
  std::thread refresher_;
};

}  // namespace tormel::runtime
