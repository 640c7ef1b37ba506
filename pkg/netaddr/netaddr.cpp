/*
 * Converts IP addresses, prefixes and host-port pairs from and to text, leaving the address syntax
 * to inet_pton and inet_ntop. An IP holds a family flag, a zone and sixteen bytes, of which IPv4
 * uses the first four. The classifying methods unmap first and then look at the bytes.
 * Prefix::Parse builds on IP::Parse, while SplitHostPort only cuts the text and does not check
 * that the host is an address.
 */
#include "pkg/netaddr/netaddr.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>

#include "pkg/base/text.h"

namespace tormel::netaddr {
namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool AllZero(std::span<const uint8_t> bytes) {
  return std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0; });
}

}  // namespace

std::optional<IP> IP::Parse(std::string_view text) {
  // A NUL would end the text early for inet_pton, and a zone is otherwise free text.
  if (HasControlCharacter(text)) return std::nullopt;
  const size_t percent = text.find('%');
  // The copy supplies the terminating NUL that inet_pton needs; without a '%' it takes the whole
  // text.
  const std::string address(text.substr(0, percent));

  IP ip;
  ip.v4_ = address.find(':') == address.npos;
  if (inet_pton(ip.v4_ ? AF_INET : AF_INET6, address.c_str(), ip.bytes_.data()) != 1) {
    return std::nullopt;
  }
  if (percent != text.npos) {
    ip.zone_ = text.substr(percent + 1);
    if (ip.v4_ || ip.zone_.empty()) return std::nullopt;
  }
  return ip;
}

IP IP::FromV4(const std::array<uint8_t, 4>& bytes) {
  IP ip;
  ip.v4_ = true;
  std::ranges::copy(bytes, ip.bytes_.begin());
  return ip;
}

IP IP::FromV6(const std::array<uint8_t, 16>& bytes) {
  IP ip;
  ip.bytes_ = bytes;
  return ip;
}

IP IP::Unmap() const {
  if (v4_ || !std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes_.begin())) return *this;
  return FromV4({bytes_[12], bytes_[13], bytes_[14], bytes_[15]});
}

// Works for IPv4 too, because the twelve bytes it does not use stay zero.
bool IP::IsUnspecified() const { return AllZero(Unmap().bytes_); }

bool IP::IsLoopback() const {
  const IP ip = Unmap();
  if (ip.v4_) return ip.bytes_[0] == 127;
  return AllZero(ip.bytes().first(15)) && ip.bytes_[15] == 1;
}

bool IP::IsMulticast() const {
  const IP ip = Unmap();
  // For IPv4 this is 224 to 239: 239 & 0xf0 is 224, but 240 & 0xf0 is 240.
  return ip.v4_ ? (ip.bytes_[0] & 0xf0) == 0xe0 : ip.bytes_[0] == 0xff;
}

std::string IP::String() const {
  char text[INET6_ADDRSTRLEN];
  inet_ntop(v4_ ? AF_INET : AF_INET6, bytes_.data(), text, sizeof text);
  return zone_.empty() ? text : fmt::format("{}%{}", text, zone_);
}

std::optional<Prefix> Prefix::Parse(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == text.npos) return std::nullopt;
  const std::optional<IP> address = IP::Parse(text.substr(0, slash));
  const std::optional<unsigned> bits = ParseInt<unsigned>(text.substr(slash + 1));
  // The limit is 8 * 4 = 32 or 8 * 16 = 128 bits.
  if (!address || !address->zone().empty() || !bits || *bits > 8 * address->bytes().size()) {
    return std::nullopt;
  }
  return Prefix{*address, *bits};
}

std::optional<HostPort> SplitHostPort(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == text.npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);

  const bool bracketed = host.starts_with('[') && host.ends_with(']');
  if (bracketed) host = host.substr(1, host.size() - 2);
  // Without brackets a colon is refused, or "fd00::1" would split into "fd00:" and "1".
  if (host.find_first_of(bracketed ? "[]" : "[]:") != host.npos) return std::nullopt;
  if (port.find_first_of("[]") != port.npos) return std::nullopt;
  return HostPort{host, port};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != host.npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace tormel::netaddr
