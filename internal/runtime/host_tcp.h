#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "pkg/base/result.h"
#include "pkg/domain/console.h"
#include "pkg/netaddr/netaddr.h"

// The host's TCP sockets at the moment of the call. A kernel table that cannot be read counts as
// empty.
namespace tormel::runtime {

struct SocketAddress {
  netaddr::IP address;
  uint16_t port;
};

// An address as /proc/net/tcp and tcp6 write it; an IPv4-mapped one comes back as IPv4.
std::optional<SocketAddress> ParseProcAddr(std::string_view text);

// The addresses that are listened on, by port.
using ListenerTable = std::map<uint16_t, std::vector<netaddr::IP>>;

ListenerTable TCPListeners();

// A listener on 0.0.0.0 or :: counts for every address.
bool ListensOn(const ListenerTable& listeners, const domain::ConsoleEndpoint& endpoint);

// Whether some connection is established at this local port.
bool TCPPortHasClient(uint16_t port);

// Listens on the endpoint and gives it up again at once.
Status TrialListen(const domain::ConsoleEndpoint& endpoint);

}  // namespace tormel::runtime
