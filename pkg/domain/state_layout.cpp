/*
 * Builds the socket paths by joining names onto a base directory, without touching the file
 * system. Methods for sockets go through the directory methods, so changing a directory there
 * moves every socket below it.
 */
#include "pkg/domain/state_layout.h"

#include <fmt/format.h>

#include "pkg/base/path.h"

namespace tormel::domain {

std::string StateLayout::ExecutionSpaceDir(std::string_view id) const {
  return JoinPath(state_dir_, "execution-spaces", id);
}

std::string StateLayout::QMPSocket(std::string_view id) const {
  return JoinPath(ExecutionSpaceDir(id), "qmp.sock");
}

std::string StateLayout::ConsoleSocket(std::string_view id) const {
  return JoinPath(ExecutionSpaceDir(id), "console.sock");
}

std::string StateLayout::ScreenSocket(std::string_view id) const {
  return JoinPath(ExecutionSpaceDir(id), "screen.sock");
}

std::string StateLayout::InternalNetworkDir(std::string_view network) const {
  return JoinPath(state_dir_, "internal-networks", network);
}

std::string StateLayout::SwitchSocket(std::string_view network) const {
  return JoinPath(InternalNetworkDir(network), "switch.sock");
}

std::string StateLayout::PortSocket(std::string_view network, std::string_view id) const {
  // The prefix keeps this name apart from the switch's own socket: an id of "switch" gives
  // "p-switch.sock", not "switch.sock".
  return JoinPath(InternalNetworkDir(network), fmt::format("p-{}.sock", id));
}

std::string S370ReaderSocket(std::string_view directory, std::string_view device_id) {
  // Likewise, a device called "qmp" gets "unit-qmp.sock" and cannot collide with "qmp.sock".
  return JoinPath(directory, fmt::format("unit-{}.sock", device_id));
}

}  // namespace tormel::domain
