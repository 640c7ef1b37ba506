#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/nullable_list.h"
#include "pkg/domain/adapter.h"
#include "pkg/domain/console.h"
#include "pkg/domain/device.h"
#include "pkg/domain/guest_init.h"
#include "pkg/domain/lock.h"
#include "pkg/domain/states.h"

namespace tormel::domain {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;
inline constexpr uint64_t kGiB = uint64_t{1} << 30;
inline constexpr uint64_t kTiB = uint64_t{1} << 40;

// Empty in a definition means s390x.
using Architecture = TextEnum<struct ArchitectureTag>;
inline const Architecture kArchS390X{"s390x"};
inline const Architecture kArchS370{"s370"};

// Empty in a definition, like kvm, means hardware virtualisation where the Node offers it.
using Accelerator = TextEnum<struct AcceleratorTag>;
inline const Accelerator kAcceleratorKVM{"kvm"};
inline const Accelerator kAcceleratorTCG{"tcg"};

// An answer typed on the operator console when a message appears there.
struct AutoReply {
  std::string Match;
  std::string Reply;
  bool Every = false;  // Answer every appearance, not only the first.

  void Describe(json::Form& form);
  bool operator==(const AutoReply&) const = default;
};

struct SystemLoad {
  std::string BootDevice;
  std::string BootOnce;  // Takes the place of BootDevice for the next activation only.
  std::string LoadParameter;
  std::string KernelPool;
  std::string Kernel;
  std::string Initrd;
  std::string CommandLine;
  std::string ConsoleWait;  // The number of a 3270 display that must have a client at load time.
  std::vector<domain::AutoReply> AutoReply;

  bool Configured() const { return !BootDevice.empty() || !Kernel.empty(); }

  void Describe(json::Form& form);
  bool operator==(const SystemLoad&) const = default;
};

// The definition of one emulated machine. Reading applies no defaults: whoever uses a field
// interprets its empty value.
struct ExecutionSpace {
  std::string ID;
  std::string NodeID;
  std::string Name;
  std::string Description;
  uint16_t ExecutionSpaceID = 0;  // The machine's number, unique on its Node.
  domain::Architecture Architecture;
  std::string MachineVersion;
  domain::Accelerator Accelerator;
  uint16_t VCPUs = 0;
  int64_t CPUWeight = 0;  // 0 lets the number of processors imply it.
  std::string CPUMode;
  uint64_t MemoryInitialBytes = 0;
  uint64_t MemoryMaximumBytes = 0;  // 0 when main storage does not grow.
  NullableList<DeviceAssignment> Devices;
  NullableList<NetworkAssignment> Networks;
  std::vector<ConsoleDevice> Consoles;
  domain::SystemLoad SystemLoad;
  domain::GuestInit GuestInit;
  bool Autostart = false;
  domain::DesiredState DesiredState;
  std::optional<domain::Lock> Lock;

  // The most main storage the machine may come to have.
  uint64_t EffectiveMaximumBytes() const {
    return MemoryMaximumBytes != 0 ? MemoryMaximumBytes : MemoryInitialBytes;
  }

  // The first device with that ID, or null.
  const DeviceAssignment* Device(std::string_view id) const;

  // Fails with a LockedError that refuses `op` ("activate it") when there is a lock.
  Status Locked(std::string_view op) const;

  void Describe(json::Form& form);
  bool operator==(const ExecutionSpace&) const = default;
};

}  // namespace tormel::domain
