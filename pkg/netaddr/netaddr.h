#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// IP addresses and endpoints as text. Nothing here resolves a name.
namespace tormel::netaddr {

// An IPv4 address, or an IPv6 address with an optional zone. An IPv4-mapped IPv6 address is not
// equal to its IPv4 address until it is unmapped.
class IP {
 public:
  // "192.0.2.1", "fd00::1", "fe80::1%eth0"; no brackets, blanks or leading zeros in IPv4.
  static std::optional<IP> Parse(std::string_view text);
  // In network byte order.
  static IP FromV4(const std::array<uint8_t, 4>& bytes);
  static IP FromV6(const std::array<uint8_t, 16>& bytes);

  bool is_v4() const { return v4_; }
  const std::string& zone() const { return zone_; }
  // Four or sixteen, in network byte order.
  std::span<const uint8_t> bytes() const { return std::span(bytes_).first(v4_ ? 4 : 16); }

  // The IPv4 address inside an IPv4-mapped one; any other address as it is.
  IP Unmap() const;

  // These three take a mapped address for its IPv4 address, as the kernel does.
  bool IsUnspecified() const;
  bool IsLoopback() const;
  bool IsMulticast() const;

  std::string String() const;
  bool operator==(const IP&) const = default;

 private:
  bool v4_ = false;
  std::array<uint8_t, 16> bytes_{};
  std::string zone_;
};

// An address with a prefix length: "192.0.2.10/24".
struct Prefix {
  static std::optional<Prefix> Parse(std::string_view text);

  IP address;
  unsigned bits = 0;
};

// Both point into the text that was split.
struct HostPort {
  std::string_view host;  // Without brackets.
  std::string_view port;
};

// "host:port" or "[host]:port"; a host with colons needs the brackets. Either part may be empty.
std::optional<HostPort> SplitHostPort(std::string_view text);
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace tormel::netaddr
