#pragma once

#include <memory>
#include <optional>
#include <string>

#include "internal/qmp/monitor.h"
#include "internal/store/runtime_store.h"

namespace tormel::runtime {

inline constexpr ErrorClass ErrNotActive{"Execution Space is not active"};

// A runtime record, checked against the process table.
struct LiveRuntime {
  // Empty when the Execution Space never ran.
  std::optional<domain::Runtime> record;
  bool live = false;
};

// A QMP connection to an engine that has proved its identity.
struct EngineConnection {
  std::unique_ptr<qmp::Monitor> monitor;
  domain::Runtime record;
};

// Reaches the engines that the store records, whichever daemon started them. It holds no state
// and takes no lock.
class Engines {
 public:
  Engines(store::RuntimeStore runtimes, std::shared_ptr<const qmp::Dialer> dialer,
          Duration command_timeout)
      : runtimes_(runtimes), dialer_(std::move(dialer)), command_timeout_(command_timeout) {}

  Result<LiveRuntime> LiveRuntimeByID(const Context& ctx, const std::string& id) const;
  // What cannot be checked counts as not running.
  bool IsRunning(const Context& ctx, const std::string& id) const;

  // ErrNotFound when it never ran, ErrNotActive when its engine is gone, ErrNotOwned when another
  // process answers on its socket.
  Result<EngineConnection> Monitor(const Context& ctx, const std::string& id) const;

  // For an engine that has only just been started: dials until it answers, ends or `timeout` is
  // over. Its identity is still to be checked. Errors refer the reader to `log_path`.
  Result<std::unique_ptr<qmp::Monitor>> WaitForMonitor(const Context& ctx,
                                                       const domain::Runtime& record,
                                                       Duration timeout,
                                                       const std::string& log_path) const;

  // Whether the engine behind `monitor` was started with this instance token.
  Result<bool> Presents(const Context& ctx, qmp::Monitor& monitor, const std::string& token) const;

  // "unknown" when the engine does not say.
  domain::ObservedState ObserveVia(const Context& ctx, qmp::Monitor& monitor) const;

  // The limit of one QMP exchange.
  Context CommandContext(const Context& ctx) const { return ctx.WithTimeout(command_timeout_); }

 private:
  const store::RuntimeStore runtimes_;
  const std::shared_ptr<const qmp::Dialer> dialer_;
  const Duration command_timeout_;
};

Status WaitForExit(const Context& ctx, const domain::Runtime& record, Duration timeout);

// Kills the recorded engine and waits for its end. One that has ended by itself is no error.
Status KillEngine(const domain::Runtime& record);

// The record of an engine that has ended: it names no process any more.
domain::Runtime WithoutProcess(domain::Runtime record, const domain::ObservedState& observed);

}  // namespace tormel::runtime
