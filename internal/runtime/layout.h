#pragma once

#include <string>
#include <string_view>

#include "pkg/domain/state_layout.h"
#include "pkg/domain/states.h"

namespace tormel::runtime {

// Where the runtime's files lie under the state directory, beyond the sockets that validation
// knows of. Nothing here touches the file system.
class Layout : public domain::StateLayout {
 public:
  explicit Layout(const std::string& state_dir) : StateLayout(state_dir), state_dir_(state_dir) {}

  // The socket that the recorded engine was given, which an earlier daemon may have put elsewhere.
  std::string ConsoleSocketOf(std::string_view id, const domain::Runtime& record) const;

  // The engine appends to it, run after run.
  std::string ConsoleLogPath(std::string_view id) const { return FileOf(id, "console.log"); }
  // Holds the size that the console log had when the latest engine was started.
  std::string ConsoleOffsetPath(std::string_view id) const { return FileOf(id, "console.offset"); }
  // Standard output and error of the latest engine.
  std::string EngineLogPath(std::string_view id) const { return FileOf(id, "execution-space.log"); }
  std::string GuestSeedPath(std::string_view id) const { return FileOf(id, "cidata.iso"); }
  std::string SerialPortPath(std::string_view id) const { return FileOf(id, "sercon-port.bin"); }
  std::string ISCSISecretPath(std::string_view id, std::string_view pool) const;
  // The only place for the sockets of a move between Nodes.
  std::string MigrationDir(std::string_view id) const { return FileOf(id, "move"); }

  std::string NetworksDir() const;
  std::string ProfileDir() const;
  std::string RetiredProfileDir() const;

 private:
  std::string FileOf(std::string_view id, std::string_view name) const;

  std::string state_dir_;
};

}  // namespace tormel::runtime
