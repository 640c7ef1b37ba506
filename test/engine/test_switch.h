#pragma once

#include <string>
#include <string_view>

#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::test {

// A real tormel-netswitch under `dir`/net with the ports "a" and "b", capturing what crosses it.
class TestSwitch {
 public:
  explicit TestSwitch(const TempDir& dir);

  // Whether the switch made its socket within the usual patience.
  bool Listening() const;
  std::string output() const { return process_.output(); }

  const std::string& socket() const { return socket_; }
  // The directory of the ports' sockets.
  const std::string& net() const { return net_; }
  // The socket of port `name`, which its engine binds.
  std::string Port(std::string_view name) const;

  // Ends the switch, which leaves its capture whole, and gives the capture's path.
  std::string Stop();

 private:
  std::string net_;
  std::string socket_;
  std::string capture_;
  Background process_;
};

}  // namespace tormel::test
