#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/base/unix_socket.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::vnet {

// A real tormel-netswitch process and the sockets of its ports, which are numbered from 0.
class Network {
 public:
  explicit Network(size_t sockets);

  // Attaches the first `attached` ports and returns as soon as the switch socket exists.
  // `wrapper` is a command to run the switch under.
  void Start(size_t attached, std::vector<std::string> flags = {},
             std::vector<std::string> wrapper = {});
  // Writes the ports file and sends SIGHUP.
  void Reload(const std::vector<size_t>& ports);

  // Closes the port's socket and binds a new one at its path, as an engine that started again.
  void Rebind(size_t port);

  void Send(size_t port, std::string_view frame);
  std::string Receive(size_t port);

  const test::TempDir& dir() const { return dir_; }
  std::string socket_path() const { return dir_.Path("net/switch.sock"); }
  std::string port_path(size_t port) const;
  int port_fd(size_t port) const { return ports_.at(port).get(); }
  test::Background& program() { return *program_; }

 private:
  std::string PortList(const std::vector<size_t>& ports) const;

  test::TempDir dir_;
  std::vector<UniqueFd> ports_;
  std::optional<test::Background> program_;
};

}  // namespace tormel::vnet
