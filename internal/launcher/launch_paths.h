#pragma once

#include <map>
#include <string>
#include <string_view>

#include "pkg/base/result.h"
#include "pkg/domain/node.h"
#include "pkg/domain/state_layout.h"

// Where the files of an engine lie. Nothing here looks at the file system.
namespace tormel::launcher {

// The paths of one Execution Space that activation prepares. Only the first two are required.
struct LaunchPaths {
  std::string QMPSocket;
  std::string ConsoleSocket;
  std::string ConsoleLog;
  // By internal network name: the switch's socket, and this Execution Space's own.
  std::map<std::string, std::string> SwitchSockets;
  std::map<std::string, std::string> PortSockets;
  // Only for architectures without channel devices.
  std::string SerialPortFile;
  std::string ScreenSocket;
  // By pool name: the file that holds the pool's CHAP password.
  std::map<std::string, std::string> ISCSISecrets;
  // What was taken from an installation medium for this one start.
  std::string MediumKernel;
  std::string MediumInitrd;
  std::string MediumCommandLine;
  std::string UnitRecordDir;
  std::string GuestSeed;
};

using domain::S370ReaderSocket;
// The file that a System/370 printer or punch writes.
std::string S370UnitRecordFile(std::string_view directory, std::string_view device_id);

// The file of a volume in a directory pool; a name that leaves the pool is refused.
Result<std::string> Resolve(const domain::Node& node, const std::string& pool_name,
                            const std::string& volume);

}  // namespace tormel::launcher
