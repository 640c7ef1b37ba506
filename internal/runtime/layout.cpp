/*
 * Composes the runtime's paths as strings, joining fixed names either to the state directory or,
 * through FileOf, to one Execution Space's own directory.
 */
#include "internal/runtime/layout.h"

#include "pkg/base/path.h"

namespace tormel::runtime {

std::string Layout::ConsoleSocketOf(std::string_view id, const domain::Runtime& record) const {
  // An empty recorded path falls back to the one computed from `id`.
  return record.ConsoleSocket.empty() ? ConsoleSocket(id) : record.ConsoleSocket;
}

std::string Layout::ISCSISecretPath(std::string_view id, std::string_view pool) const {
  // Pool "tank" gives "iscsi-tank.secret".
  return FileOf(id, fmt::format("iscsi-{}.secret", pool));
}

std::string Layout::NetworksDir() const { return JoinPath(state_dir_, "networks"); }

std::string Layout::ProfileDir() const { return JoinPath(state_dir_, "profiles"); }

std::string Layout::RetiredProfileDir() const { return JoinPath(state_dir_, "profiles-retired"); }

std::string Layout::FileOf(std::string_view id, std::string_view name) const {
  return JoinPath(ExecutionSpaceDir(id), name);
}

}  // namespace tormel::runtime
