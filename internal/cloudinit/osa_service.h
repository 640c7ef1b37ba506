#pragma once

#include <span>
#include <string>
#include <string_view>

#include "pkg/base/result.h"
#include "pkg/domain/adapter.h"

// An OSA adapter is no network interface to a Linux guest until its three channels are grouped and
// set online. The seed installs a script that does so and a systemd unit that runs it at each boot.
namespace tormel::cloudinit {

inline constexpr std::string_view kOSAScriptPath = "/usr/local/sbin/tormel-qeth-up";
inline constexpr std::string_view kOSAUnitName = "tormel-qeth.service";

extern const std::string_view kOSAScript;

// Empty when none of the adapters is an OSA.
Result<std::string> OSAUnit(std::span<const domain::NetworkAssignment> adapters);

}  // namespace tormel::cloudinit
