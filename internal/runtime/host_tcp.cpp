/*
 * Answers questions about the host's TCP ports in two ways. Listeners and established connections
 * are read from the kernel's text tables, filtered by state, with the local addresses decoded from
 * hex. Whether an endpoint can be listened on is tried out with a real socket that is closed
 * again. Nothing is kept between calls, so an answer describes the moment of the call and may be
 * outdated right after it.
 */
#include "internal/runtime/host_tcp.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

#include "pkg/base/defer.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"

namespace tormel::runtime {
namespace {

// State codes as the tables print them, in upper-case hex, and compared as text.
constexpr std::string_view kEstablished = "01";
constexpr std::string_view kListening = "0A";

// The local addresses of the sockets in that state. The header line matches no state.
std::vector<SocketAddress> SocketsIn(std::string_view state) {
  constexpr size_t kLocalAddressField = 1;
  constexpr size_t kStateField = 3;
  std::vector<SocketAddress> sockets;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    // A table that cannot be read, such as tcp6 on a host without IPv6, adds no sockets, and the
    // other table still counts.
    const std::string table = ReadFile(path).value_or("");
    for (std::string_view line : Split(table, '\n')) {
      const std::vector<std::string_view> fields = Fields(line);
      if (fields.size() <= kStateField || fields[kStateField] != state) continue;
      if (auto local = ParseProcAddr(fields[kLocalAddressField])) sockets.push_back(*local);
    }
  }
  return sockets;
}

// The kernel prints each 32-bit word of an address as a little-endian number.
template <size_t kSize>
std::array<uint8_t, kSize> ToNetworkOrder(const std::vector<uint8_t>& words) {
  std::array<uint8_t, kSize> bytes;
  // `i ^ 3` mirrors the index within its group of four: 0 and 3 change places, as do 1 and 2. The
  // text 0100007F becomes 7F 00 00 01, which is 127.0.0.1. The caller has to pass at least `kSize`
  // bytes.
  for (size_t i = 0; i < kSize; ++i) bytes[i] = words[i ^ 3];
  return bytes;
}

Status ListenBriefly(const addrinfo& address) {
  const UniqueFd trial(socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!trial.valid()) return SystemError("socket");
  // As the engine does: connections that linger from its last run are no obstacle.
  const int on = 1;
  // Has to come before `bind`, which is where the option takes effect.
  setsockopt(trial.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(trial.get(), address.ai_addr, address.ai_addrlen) != 0) return SystemError("bind");
  if (listen(trial.get(), 1) != 0) return SystemError("listen");
  // Closing alone would leave it listening in a child that another thread has just forked.
  shutdown(trial.get(), SHUT_RDWR);
  return {};
}

}  // namespace

std::optional<SocketAddress> ParseProcAddr(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == text.npos) return std::nullopt;
  // The port is hex too, but in normal digit order, so it is not swapped: 1F90 is 8080.
  const auto port = ParseInt<uint16_t>(text.substr(colon + 1), 16);
  const auto words = HexDecode(text.substr(0, colon));
  if (!port || !words) return std::nullopt;
  // The number of bytes alone tells IPv4 from IPv6; other lengths are refused.
  switch (words->size()) {
    case 4:
      return SocketAddress{netaddr::IP::FromV4(ToNetworkOrder<4>(*words)), *port};
    case 16:
      return SocketAddress{netaddr::IP::FromV6(ToNetworkOrder<16>(*words)).Unmap(), *port};
    default:
      return std::nullopt;
  }
}

ListenerTable TCPListeners() {
  ListenerTable listeners;
  // A port can have several listeners on different addresses, so the addresses are collected in a
  // list.
  for (const auto& [address, port] : SocketsIn(kListening)) listeners[port].push_back(address);
  return listeners;
}

bool ListensOn(const ListenerTable& listeners, const domain::ConsoleEndpoint& endpoint) {
  const std::optional<netaddr::IP> wanted = netaddr::IP::Parse(endpoint.Address);
  const auto on_port = listeners.find(endpoint.Port);
  // An address that does not parse counts as not listened on.
  if (!wanted || on_port == listeners.end()) return false;
  // By bytes, because the kernel's table shows no zones.
  const netaddr::IP unmapped = wanted->Unmap();
  return std::ranges::any_of(on_port->second, [&](const netaddr::IP& address) {
    return address.IsUnspecified() || std::ranges::equal(address.bytes(), unmapped.bytes());
  });
}

bool TCPPortHasClient(uint16_t port) {
  // Looks at the port alone, whatever the local address. Port 0 has no client by definition.
  return port != 0 && std::ranges::count(SocketsIn(kEstablished), port, &SocketAddress::port) > 0;
}

Status TrialListen(const domain::ConsoleEndpoint& endpoint) {
  // Numeric input only: no name is looked up, so the call does not wait for DNS and a host name is
  // an error.
  const addrinfo hints{.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV, .ai_socktype = SOCK_STREAM};
  addrinfo* address = nullptr;
  const int failure = getaddrinfo(endpoint.Address.c_str(), std::to_string(endpoint.Port).c_str(),
                                  &hints, &address);
  if (failure != 0) return Errorf("listen tcp {}: {}", endpoint.String(), gai_strerror(failure));
  // Runs after the trial, which still reads the address from this list.
  Defer release([&] { freeaddrinfo(address); });
  return ListenBriefly(*address).Wrap("listen tcp {}", endpoint.String());
}

}  // namespace tormel::runtime
