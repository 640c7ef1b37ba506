/*
 * Puts typed calls on top of Monitor::Execute. Commands without a result go through Order and
 * queries through Query, which decodes the reply into structs whose Describe methods name the JSON
 * members. Nothing is kept between calls. A failed Execute comes back with its own error, while a
 * reply that does not decode becomes ErrProtocolViolation.
 */
#include "internal/qmp/operations.h"

#include <algorithm>

#include "pkg/base/json.h"
#include "pkg/base/text.h"

namespace tormel::qmp {
namespace {

Status Order(const Context& ctx, Monitor& monitor, std::string_view command) {
  return monitor.Execute(ctx, command, nullptr, nullptr);
}

template <class T>
Result<T> Query(const Context& ctx, Monitor& monitor, std::string_view command,
                const json::Value* arguments = nullptr) {
  json::Value result;
  // Returns early with Execute's own error, so a refusal stays distinguishable from the decoding
  // failure reported below.
  TRY(monitor.Execute(ctx, command, arguments, &result));
  Result<T> decoded = json::FromValue<T>(result);
  if (decoded.ok()) return decoded;
  return Errorf("{}: decoding {} result: {}", ErrProtocolViolation, command,
                decoded.error().message());
}

}  // namespace

void StatusInfo::Describe(json::Form& form) {
  form.Field("running", Running);
  form.Field("singlestep", Singlestep);
  form.Field("status", Status);
}

void ExecutionSpaceInfo::Describe(json::Form& form) {
  form.Field("tormel-version", TormelVersion);
  form.Field("execution-space-name", ExecutionSpaceName);
  form.Field("execution-space-id", ExecutionSpaceID);
  // VCPUs is a uint16_t, so 65535 is the largest count that decodes; 65536 makes the whole query
  // fail instead of wrapping to 0.
  form.Field("vcpus", VCPUs);
  form.Field("accelerator", Accelerator);
  form.Field("initial-memory", InitialMemory);
  form.Field("maximum-memory", MaximumMemory);
  form.Field("state", State);
}

void VCPUThread::Describe(json::Form& form) {
  form.Field("cpu-index", CPUIndex);
  form.Field("thread-id", ThreadID);
  form.Field("target", Target);
}

void IOThreadInfo::Describe(json::Form& form) {
  form.Field("id", ID);
  form.Field("thread-id", ThreadID);
}

void ProcessorInstructions::Describe(json::Form& form) {
  form.Field("cpu-index", CPUIndex);
  form.Field("instructions", Instructions);
}

void QOMObject::Describe(json::Form& form) {
  form.Field("name", Name);
  form.Field("type", Type);
}

Status Cont(const Context& ctx, Monitor& monitor) { return Order(ctx, monitor, "cont"); }

Status SystemReset(const Context& ctx, Monitor& monitor) {
  return Order(ctx, monitor, "system_reset");
}

Status SystemPowerdown(const Context& ctx, Monitor& monitor) {
  return Order(ctx, monitor, "system_powerdown");
}

Status Quit(const Context& ctx, Monitor& monitor) {
  Status quit = Order(ctx, monitor, "quit");
  // An engine that obeys may be gone before its reply is complete, so a closed or broken stream
  // counts as success. Other errors, such as a refusal, still reach the caller.
  return quit.Is(ErrMonitorClosed) || quit.Is(ErrProtocolViolation) ? Status() : quit;
}

Result<StatusInfo> QueryStatus(const Context& ctx, Monitor& monitor) {
  return Query<StatusInfo>(ctx, monitor, "query-status");
}

Result<ExecutionSpaceInfo> QueryExecutionSpace(const Context& ctx, Monitor& monitor) {
  return Query<ExecutionSpaceInfo>(ctx, monitor, "query-execution-space");
}

Result<std::vector<QOMObject>> QOMList(const Context& ctx, Monitor& monitor,
                                       std::string_view path) {
  json::Value arguments;
  arguments["path"] = path;
  return Query<std::vector<QOMObject>>(ctx, monitor, "qom-list", &arguments);
}

Result<std::vector<VCPUThread>> VCPUThreads(const Context& ctx, Monitor& monitor) {
  return Query<std::vector<VCPUThread>>(ctx, monitor, "query-cpus-fast");
}

Result<std::vector<IOThreadInfo>> IOThreads(const Context& ctx, Monitor& monitor) {
  return Query<std::vector<IOThreadInfo>>(ctx, monitor, "query-iothreads");
}

Result<std::vector<ProcessorInstructions>> Instructions(const Context& ctx, Monitor& monitor) {
  return Query<std::vector<ProcessorInstructions>>(ctx, monitor,
                                                   "query-execution-space-instructions");
}

Result<bool> VerifyInstanceToken(const Context& ctx, Monitor& monitor,
                                 std::string_view object_name) {
  // A failed listing is returned as an error, not as false, so callers can tell "no such object"
  // from "could not ask".
  const std::vector<QOMObject> objects =
      TRY(QOMList(ctx, monitor, "/objects").Wrap("verifying instance identity"));
  // Compares whole names with case and ignores the type: "bdn-instance-ab1" does not match
  // "bdn-instance-ab12".
  return std::ranges::find(objects, object_name, &QOMObject::Name) != objects.end();
}

domain::ObservedState ObservedFromStatus(std::string_view status) {
  // Keys must be lower case, because the status is lowered before the lookup; a key with a capital
  // letter would not be found.
  static const std::map<std::string, domain::ObservedState> kStates = {
      {"running", domain::kObservedRunning},         {"paused", domain::kObservedPaused},
      {"prelaunch", domain::kObservedPaused},        {"suspended", domain::kObservedPaused},
      {"shutdown", domain::kObservedStopping},       {"postmigrate", domain::kObservedStopping},
      {"finish-migrate", domain::kObservedStopping}, {"io-error", domain::kObservedFailed},
      {"guest-panicked", domain::kObservedFailed},   {"internal-error", domain::kObservedFailed},
  };
  const auto state = kStates.find(ToLower(status));
  // A state that the table lacks, such as "inmigrate" or an empty string, becomes unknown rather
  // than an error.
  return state == kStates.end() ? domain::kObservedUnknown : state->second;
}

}  // namespace tormel::qmp
