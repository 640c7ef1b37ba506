#pragma once

#include <cstdint>
#include <string>

#include "pkg/base/nullable_list.h"
#include "pkg/domain/network.h"

namespace tormel::runtime {

struct InternalNetworkAttachment {
  std::string ExecutionSpaceID;
  std::string Name;
  std::string Addr;
  bool Active = false;  // Its recorded engine runs.

  void Describe(json::Form& form);
};

struct InternalNetworkStatus {
  domain::InternalNetwork Network;
  bool Running = false;
  int64_t PID = 0;  // Only while running.
  std::string SwitchSocket;
  int64_t MTU = 0;
  NullableList<InternalNetworkAttachment> Attached = NullableList<InternalNetworkAttachment>::Empty();
  bool Capture = false;  // The daemon never asks a switch to capture.

  void Describe(json::Form& form);
};

// What the runtime row of a network's switch says, checked against the process table.
struct SwitchLiveness {
  int64_t PID = 0;  // 0 when no switch is recorded.
  bool Live = false;
};

// The switch's port list for these attachments, as it reads it: compact JSON, `[]` when empty.
std::string EncodePortList(const std::vector<InternalNetworkAttachment>& attachments);

}  // namespace tormel::runtime
