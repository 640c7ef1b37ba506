/*
 * Makes the systemd unit and holds the shell script that bring a guest's OSA adapters online at
 * boot. OSAUnit adds one call of the script for each OSA adapter, passing the channels that
 * domain::OSAChannels derives from the device number. UserData then writes both into the guest.
 */
#include "internal/cloudinit/osa_service.h"

#include "pkg/domain/devno.h"

namespace tormel::cloudinit {

// Can run at each boot, as an adapter already online is left alone. The layer is set before the
// adapter goes online because the driver does not change it afterwards.
constexpr std::string_view kOSAScript = R"(#!/bin/sh
# Groups an OSA's three channels, puts the adapter in Layer 2 mode and brings it online.
# Written by TORMEL.
# The one argument is the three channel bus ids joined by colons.
set -eu
group=$1
first=${group%%:*}
device=/sys/bus/ccwgroup/devices/$first

if [ ! -e "$device/online" ]; then
  modprobe qeth_l2 2>/dev/null || modprobe qeth 2>/dev/null || true
  # chzdev also records the configuration where the guest's own administration expects it.
  if command -v chzdev >/dev/null 2>&1 &&
    chzdev --enable --yes qeth "$group" layer2=1 >/dev/null 2>&1; then
    exit 0
  fi
  # The driver wants the bus ids separated by commas.
  echo "$group" | tr : , >/sys/bus/ccwgroup/drivers/qeth/group
fi

[ -e "$device/online" ] || exit 0
read -r online <"$device/online"
[ "$online" != 1 ] || exit 0
echo 1 2>/dev/null >"$device/layer2" || true
echo 1 >"$device/online"
)";

Result<std::string> OSAUnit(std::span<const domain::NetworkAssignment> adapters) {
  std::string commands;
  for (const domain::NetworkAssignment& adapter : adapters) {
    if (adapter.Adapter != domain::kAdapterOSA) continue;
    // One device number that yields no channels fails the whole unit.
    const std::string channels = TRY(domain::OSAChannels(adapter.DevNo));
    commands += fmt::format("ExecStart={} {}\n", kOSAScriptPath, channels);
  }
  // UserData takes empty text as the sign to leave out both script and unit.
  if (commands.empty()) return "";
  // A oneshot service may have several ExecStart lines, which run one after the other.
  return fmt::format(
      "[Unit]\n"
      "Description=TORMEL: bring the OSA channels online\n"
      "DefaultDependencies=no\n"
      "Before=network-pre.target\n"
      "Wants=network-pre.target\n"
      "After=systemd-udev-settle.service\n"
      "\n"
      "[Service]\n"
      "Type=oneshot\n"
      "RemainAfterExit=yes\n"
      "{}"
      "\n"
      "[Install]\n"
      "WantedBy=sysinit.target\n",
      commands);
}

}  // namespace tormel::cloudinit
