/*
 * Checks how an Execution Space loads its system and answers its console, and collects the
 * problems under system_load instead of stopping at the first. The console settings are checked
 * for every architecture. A System/370 space then takes a branch of its own and is done, while the
 * others go on to the load parameter, the load devices and the kernel. Both branches resolve
 * device IDs through one helper, which also reports an ID that matches nothing, so its callers
 * only judge the devices they get back.
 */
#include <algorithm>

#include "pkg/base/text.h"
#include "pkg/domain/rules.h"

namespace tormel::domain {
namespace {

// Used only in the message. The limit itself is enforced by Pattern::kLoadParameter, so the two
// have to change together.
constexpr size_t kMaxLoadParameterLength = 8;
constexpr size_t kMaxCommandLineBytes = 4096;
constexpr size_t kMaxReplies = 32;
constexpr size_t kMaxReplyBytes = 240;

void ValidateReply(const Report& report, const AutoReply& rule) {
  // Trimmed first, so a match of nothing but blanks counts as missing.
  if (Trim(rule.Match).empty()) report.Add("match", "say which message this answers");
  if (rule.Match.size() > kMaxReplyBytes)
    report.Add("match", "at most {} characters", kMaxReplyBytes);
  if (rule.Reply.size() > kMaxReplyBytes)
    report.Add("reply", "at most {} characters", kMaxReplyBytes);
  // The two texts are joined so that one search finds a line break in either.
  if ((rule.Match + rule.Reply).find_first_of("\r\n") != std::string::npos) {
    report.Add("reply", "a reply is one line");
  }
}

void ValidateConsoleAnswers(const Report& report, const ExecutionSpace& space) {
  const SystemLoad& load = space.SystemLoad;
  // Device numbers are compared in lower case on both sides, so "00C0" finds a console at "00c0".
  // An empty setting is not looked up at all.
  const std::string awaited = ToLower(load.ConsoleWait);
  auto is_awaited = [&](const ConsoleDevice& console) {
    return console.Kind == kConsole3270 && ToLower(console.DevNo) == awaited;
  };
  if (!awaited.empty() && std::ranges::none_of(space.Consoles, is_awaited)) {
    report.Add("console_wait", "no 3270 display of this Execution Space is at device number {}",
               Quote(load.ConsoleWait));
  }
  if (load.AutoReply.size() > kMaxReplies)
    report.Add("auto_reply", "at most {} replies", kMaxReplies);
  // Entries beyond the limit are still checked, so one pass shows the problems of the whole list.
  for (size_t i = 0; i < load.AutoReply.size(); ++i) {
    ValidateReply(report.At("auto_reply", i), load.AutoReply[i]);
  }
}

// The devices that a setting names: none when it is empty, and a problem when there are none.
std::vector<const DeviceAssignment*> NamedDevices(const Report& report, std::string_view field,
                                                  const ExecutionSpace& space,
                                                  std::string_view id) {
  // The pointers lead into space.Devices: they hold only while the space lives and its device list
  // is not changed.
  std::vector<const DeviceAssignment*> named;
  if (id.empty()) return named;
  for (const DeviceAssignment& device : space.Devices) {
    if (device.ID == id) named.push_back(&device);
  }
  if (named.empty())
    report.Add(field, "no device {} is attached to this Execution Space", Quote(id));
  return named;
}

void ValidateS370Load(const Report& report, const ExecutionSpace& space) {
  const SystemLoad& load = space.SystemLoad;
  // Any of the three settings belongs to a direct kernel load, so they share a single problem,
  // filed under kernel.
  if (!load.Kernel.empty() || !load.Initrd.empty() || !load.CommandLine.empty()) {
    report.Add("kernel", "a System/370 machine is loaded from a volume");
  }
  if (!load.BootOnce.empty()) {
    report.Add("boot_once", "a System/370 machine has no installation medium");
  }
  if (!load.LoadParameter.empty()) {
    report.Add("load_parameter", "a System/370 IPL takes no load parameter");
  }
  // With no boot device set the list is empty and nothing is reported, so the setting is optional
  // here.
  for (const auto* device : NamedDevices(report, "boot_device", space, load.BootDevice)) {
    if (device->Kind != kDeviceS370DASD) {
      report.Add("boot_device", "a System Load is from a DASD volume");
    }
  }
}

void ValidateLoadDevices(const Report& report, const ExecutionSpace& space) {
  const SystemLoad& load = space.SystemLoad;
  for (const auto* device : NamedDevices(report, "boot_once", space, load.BootOnce)) {
    if (device->Kind == kDeviceFBA) {
      // An ID that matches no device never gets this far; NamedDevices has reported it already.
      report.Add("boot_once", "a System Load cannot load from an FBA volume yet");
    } else if (device->Kind == kDeviceInstallationUnit && device->Volume.empty()) {
      // The empty volume matters only for an installation unit; a device of another kind is not
      // judged by its volume here.
      report.Add("boot_once",
                 "the installation unit is empty: put a medium in it, or load from another device");
    }
  }
  // The list is empty both for a blank setting and for an unknown ID, so it must be tested before
  // front() is called.
  const auto boot = NamedDevices(report, "boot_device", space, load.BootDevice);
  if (!boot.empty() && boot.front()->Kind == kDeviceFBA) {
    report.Add("boot_device",
               "a System Load cannot load from an FBA volume yet; choose an ECKD or virtio-blk "
               "device");
  }
}

void ValidateKernel(const Report& report, const SystemLoad& load, const Node* node) {
  CheckFileName(report, "kernel", load.Kernel);
  if (!load.Initrd.empty()) CheckFileName(report, "initrd", load.Initrd);
  // The node may be null. The pool name then goes unchecked, while the file names and the command
  // line are still validated.
  if (node && !node->DirPool(load.KernelPool)) {
    report.Add("kernel_pool", "no directory storage pool named {} in this TORMEL Node",
               Quote(load.KernelPool));
  }
  const std::string& line = load.CommandLine;
  if (line.size() > kMaxCommandLineBytes) {
    report.Add("command_line", "must be at most {} bytes", kMaxCommandLineBytes);
  }
  // Each character is passed as a view of length one, which gives the position of the first bad
  // one. The offset counts from 0: a control character right after "ro" is reported at offset 2.
  auto control = std::ranges::find_if(line, [](char c) { return HasControlCharacter({&c, 1}); });
  if (control != line.end()) {
    report.Add("command_line", "must not contain control characters (offset {})",
               control - line.begin());
  }
}

}  // namespace

void ValidateSystemLoad(const Report& definition, const Subject& subject) {
  const auto& [space, architecture, node] = subject;
  const Report report = definition.At("system_load");
  ValidateConsoleAnswers(report, space);
  // The checks below do not apply to System/370, whose branch turns down a kernel, a load
  // parameter and a boot_once device outright.
  if (architecture.IsS370()) return ValidateS370Load(report, space);

  const SystemLoad& load = space.SystemLoad;
  if (!Matches(Pattern::kLoadParameter, load.LoadParameter)) {
    report.Add("load_parameter", "must be at most {} characters of letters, digits, space or dot",
               kMaxLoadParameterLength);
  }
  // Only the lasting boot device excludes a kernel; boot_once is not part of this test.
  if (!load.Kernel.empty() && !load.BootDevice.empty()) {
    report.Add("", "name either a boot device or a kernel to load directly, not both");
  }
  ValidateLoadDevices(report, space);
  // Called only with a kernel name, so ValidateKernel can hand the name to CheckFileName without
  // testing for an empty one.
  if (!load.Kernel.empty()) ValidateKernel(report, load, node);
}

}  // namespace tormel::domain
