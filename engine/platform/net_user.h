#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/backends.h"
#include "engine/platform/main_loop.h"

struct Slirp;

namespace tormel::engine {

// One host forwarding rule, "[tcp|udp]:[HOSTADDR]:HOSTPORT-[GUESTADDR]:GUESTPORT".
struct HostForward {
  bool udp = false;
  uint32_t host_address = 0;  // network byte order; 0 for every interface
  uint16_t host_port = 0;
  uint32_t guest_address = 0;  // network byte order; 0 for the guest's DHCP address
  uint16_t guest_port = 0;
  std::string text;
};
bool parse_value(std::string_view text, HostForward& forward, EngineError& error);

// -netdev user: the guest reaches the host's networks through a user-mode TCP/IP stack (libslirp)
// on 10.0.2.0/24, gateway 10.0.2.2, name server 10.0.2.3, the guest at 10.0.2.15 by DHCP. The
// gateway never leads to the host's own loopback addresses, so a guest cannot reach the daemon's
// API or any other service bound to 127.0.0.1; `hostfwd` rules still carry host connections in.
// The stack runs in the main loop on the host's clock.
// REQUIRES: the big lock, for everything.
class NetdevUser : public NetBackend {
 public:
  static const TypeInfo kType;

  NetdevUser();
  ~NetdevUser() override;

  bool realize(EngineError& error) override;
  void send(std::span<const std::span<const uint8_t>> pieces) override;

 private:
  struct Callbacks;
  static void class_init(ObjectClass& klass);

  std::vector<HostForward> forwards_;
  Slirp* slirp_ = nullptr;
  std::unique_ptr<PollSource> poll_;
  std::vector<uint8_t> frame_;
};

}  // namespace tormel::engine
