#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/qmp/monitor.h"
#include "pkg/domain/states.h"

// The typed commands. Each is one Execute on an open monitor.
namespace tormel::qmp {

struct StatusInfo {
  bool Running = false;
  bool Singlestep = false;
  std::string Status;

  bool operator==(const StatusInfo&) const = default;
  void Describe(json::Form& form);
};

struct ExecutionSpaceInfo {
  std::string TormelVersion;
  std::string ExecutionSpaceName;
  uint16_t ExecutionSpaceID = 0;
  uint16_t VCPUs = 0;
  std::string Accelerator;
  uint64_t InitialMemory = 0;
  uint64_t MaximumMemory = 0;
  std::string State;

  bool operator==(const ExecutionSpaceInfo&) const = default;
  void Describe(json::Form& form);
};

struct VCPUThread {
  int64_t CPUIndex = 0;
  int64_t ThreadID = 0;
  std::string Target;

  void Describe(json::Form& form);
};

struct IOThreadInfo {
  std::string ID;
  int64_t ThreadID = 0;

  void Describe(json::Form& form);
};

struct ProcessorInstructions {
  int64_t CPUIndex = 0;
  uint64_t Instructions = 0;

  void Describe(json::Form& form);
};

struct QOMObject {
  std::string Name;
  std::string Type;

  void Describe(json::Form& form);
};

Status Cont(const Context& ctx, Monitor& monitor);
Status SystemReset(const Context& ctx, Monitor& monitor);
Status SystemPowerdown(const Context& ctx, Monitor& monitor);
// Also succeeds when the engine ends the connection instead of replying.
Status Quit(const Context& ctx, Monitor& monitor);

Result<StatusInfo> QueryStatus(const Context& ctx, Monitor& monitor);
Result<ExecutionSpaceInfo> QueryExecutionSpace(const Context& ctx, Monitor& monitor);
Result<std::vector<QOMObject>> QOMList(const Context& ctx, Monitor& monitor, std::string_view path);
Result<std::vector<VCPUThread>> VCPUThreads(const Context& ctx, Monitor& monitor);
Result<std::vector<IOThreadInfo>> IOThreads(const Context& ctx, Monitor& monitor);
Result<std::vector<ProcessorInstructions>> Instructions(const Context& ctx, Monitor& monitor);

// Whether the engine holds an object of exactly this name (see launcher::InstanceObjectID).
Result<bool> VerifyInstanceToken(const Context& ctx, Monitor& monitor,
                                 std::string_view object_name);

// What a QMP run state, in any letter case, means for the Execution Space.
domain::ObservedState ObservedFromStatus(std::string_view status);

}  // namespace tormel::qmp
