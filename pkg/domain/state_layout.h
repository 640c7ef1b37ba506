#pragma once

#include <string>
#include <string_view>

namespace tormel::domain {

// Where the sockets of Execution Spaces and internal networks lie under the state directory. The
// runtime binds and dials these paths; validation refuses the names that would make one too long.
class StateLayout {
 public:
  explicit StateLayout(std::string state_dir) : state_dir_(std::move(state_dir)) {}

  std::string ExecutionSpaceDir(std::string_view id) const;
  std::string QMPSocket(std::string_view id) const;
  std::string ConsoleSocket(std::string_view id) const;
  std::string ScreenSocket(std::string_view id) const;

  std::string InternalNetworkDir(std::string_view network) const;
  std::string SwitchSocket(std::string_view network) const;
  // The socket of the Execution Space `id` on that network.
  std::string PortSocket(std::string_view network, std::string_view id) const;

 private:
  std::string state_dir_;
};

// Where a card reader takes decks; `directory` is that of its Execution Space.
std::string S370ReaderSocket(std::string_view directory, std::string_view device_id);

}  // namespace tormel::domain
