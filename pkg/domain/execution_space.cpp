#include "pkg/domain/execution_space.h"

#include <algorithm>

#include "pkg/base/json_form.h"

namespace tormel::domain {

void AutoReply::Describe(json::Form& form) {
  form.Field("match", Match);
  form.Field("reply", Reply);
  form.OmitEmpty("every", Every);
}

void SystemLoad::Describe(json::Form& form) {
  form.OmitEmpty("boot_device", BootDevice);
  form.OmitEmpty("boot_once", BootOnce);
  form.OmitEmpty("load_parameter", LoadParameter);
  form.OmitEmpty("kernel_pool", KernelPool);
  form.OmitEmpty("kernel", Kernel);
  form.OmitEmpty("initrd", Initrd);
  form.OmitEmpty("command_line", CommandLine);
  form.OmitEmpty("console_wait", ConsoleWait);
  form.OmitEmpty("auto_reply", AutoReply);
}

const DeviceAssignment* ExecutionSpace::Device(std::string_view id) const {
  auto found = std::ranges::find(Devices, id, &DeviceAssignment::ID);
  return found != Devices.end() ? &*found : nullptr;
}

Status ExecutionSpace::Locked(std::string_view op) const {
  if (!Lock) return {};
  return LockedError{std::string(op), *Lock}.ToError();
}

void ExecutionSpace::Describe(json::Form& form) {
  form.Field("id", ID);
  form.Field("node_id", NodeID);
  form.Field("name", Name);
  form.OmitEmpty("description", Description);
  form.Field("execution_space_id", ExecutionSpaceID);
  form.OmitEmpty("architecture", Architecture);
  form.Field("machine_version", MachineVersion);
  form.Field("accelerator", Accelerator);
  form.Field("vcpus", VCPUs);
  form.OmitEmpty("cpu_weight", CPUWeight);
  form.OmitEmpty("cpu_mode", CPUMode);
  form.Field("memory_initial_bytes", MemoryInitialBytes);
  form.Field("memory_maximum_bytes", MemoryMaximumBytes);
  form.Field("devices", Devices);
  form.Field("networks", Networks);
  form.OmitEmpty("consoles", Consoles);
  form.Field("system_load", SystemLoad);
  form.Field("guest_init", GuestInit);
  form.Field("autostart", Autostart);
  form.Field("desired_state", DesiredState);
  form.OmitEmpty("lock", Lock);
}

}  // namespace tormel::domain
