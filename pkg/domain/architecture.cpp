#include "pkg/domain/architecture.h"

#include <algorithm>
#include <cstdlib>

#include "pkg/base/json_form.h"

namespace tormel::domain {
namespace {

[[noreturn]] void StopProcess(std::string_view reason) {
  fmt::print(stderr, "{}\n", reason);
  std::abort();
}

}  // namespace

void CPUMode::Describe(json::Form& form) {
  form.Field("id", ID);
  form.Field("label", Label);
  form.OmitEmpty("description", Description);
}

std::vector<DeviceKind> ArchitectureInfo::Kinds() const {
  if (!DeviceKinds.empty()) return DeviceKinds;
  std::vector<DeviceKind> kinds = {kDeviceVirtioBlk, kDeviceVirtioSCSI, kDeviceVirtioCDROM,
                                   kDeviceInstallationUnit};
  if (ChannelDevices) kinds.insert(kinds.end(), {kDeviceECKD, kDeviceFBA});
  return kinds;
}

bool ArchitectureInfo::Offers(const DeviceKind& kind) const {
  return std::ranges::count(Kinds(), kind) != 0;
}

bool ArchitectureInfo::OffersCPUMode(std::string_view id) const {
  return id.empty() || std::ranges::count(CPUModes, id, &CPUMode::ID) != 0;
}

void ArchitectureInfo::Describe(json::Form& form) {
  form.Field("architecture", Arch);
  form.Field("label", Label);
  form.Field("machines", Machines);
  form.Field("channel_devices", ChannelDevices);
  form.Field("system_load", SystemLoad);
  form.OmitEmpty("family", Family);
  form.OmitEmpty("device_number_example", DeviceNumberExample);
  form.OmitEmpty("device_kinds", DeviceKinds);
  form.OmitEmpty("no_networks", NoNetworks);
  form.OmitEmpty("no_guest_init", NoGuestInit);
  form.OmitEmpty("max_memory_bytes", MaxMemoryBytes);
  form.OmitEmpty("max_vcpus", MaxVCPUs);
  form.OmitEmpty("cpu_modes", CPUModes);
}

void ArchitectureRegistry::Register(ArchitectureInfo info) {
  const Architecture name = info.Arch;
  if (name.empty() || info.Machines.empty()) {
    StopProcess("an architecture needs a name and at least one machine");
  }
  if (!entries_.emplace(name, std::move(info)).second) {
    StopProcess(fmt::format("architecture {} is registered twice", name));
  }
}

ArchitectureRegistry::ArchitectureRegistry() {
  Register({.Arch = kArchS390X,
            .Label = "IBM Z (s390x)",
            .Machines = {kMachineS390X},
            .ChannelDevices = true,
            .SystemLoad = true,
            .DeviceNumberExample = "fe.0.0100"});
  Register({.Arch = kArchS370,
            .Label = "IBM System/370 (s370)",
            .Machines = {kMachineS370},
            .ChannelDevices = true,
            .SystemLoad = true,
            .Family = std::string(kFamilyS370),
            .DeviceNumberExample = "390",
            .DeviceKinds = {kDeviceS370DASD, kDeviceS370Tape, kDeviceS370Printer, kDeviceS370Reader,
                            kDeviceS370Punch},
            .NoNetworks = true,
            .NoGuestInit = true,
            .MaxMemoryBytes = 16 * kMiB,
            .MaxVCPUs = 1});
}

const ArchitectureInfo* ArchitectureRegistry::Find(const Architecture& architecture) const {
  auto found = entries_.find(architecture);
  return found != entries_.end() ? &found->second : nullptr;
}

std::vector<ArchitectureInfo> ArchitectureRegistry::All() const {
  std::vector<ArchitectureInfo> all;
  for (const auto& [name, info] : entries_) all.push_back(info);
  return all;
}

ArchitectureInfo ArchitectureRegistry::For(const ExecutionSpace& space) const {
  const Architecture name = ArchitectureOrDefault(space.Architecture);
  const ArchitectureInfo* info = Find(name);
  return info ? *info : ArchitectureInfo{.Arch = name};
}

bool ArchitectureRegistry::IsS370(const Architecture& architecture) const {
  const ArchitectureInfo* info = Find(ArchitectureOrDefault(architecture));
  return info && info->IsS370();
}

std::string ArchitectureRegistry::CPUModelFor(const ExecutionSpace& space, const Node* node,
                                              const Accelerator& accelerator) const {
  const ArchitectureInfo info = For(space);
  if (info.ResolveCPU) {
    std::string model = info.ResolveCPU(space, node, accelerator);
    if (!model.empty()) return model;
  }
  return accelerator == kAcceleratorKVM ? info.AcceleratedCPU : info.EmulatedCPU;
}

const ArchitectureRegistry& BuiltinArchitectures() {
  static const ArchitectureRegistry builtins;
  return builtins;
}

Architecture ArchitectureOrDefault(const Architecture& architecture) {
  return architecture.empty() ? kArchS390X : architecture;
}

Accelerator AcceleratorFor(const ExecutionSpace& space, const Node* node) {
  const bool native = node &&
                      node->Facts.Architecture == ArchitectureOrDefault(space.Architecture).str() &&
                      node->Facts.HasCapability(kCapabilityKVM);
  return native && space.Accelerator != kAcceleratorTCG ? kAcceleratorKVM : kAcceleratorTCG;
}

Accelerator NormaliseAccelerator(const Accelerator& accelerator) {
  return accelerator == kAcceleratorTCG ? kAcceleratorTCG : Accelerator();
}

}  // namespace tormel::domain
