#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/base/context.h"
#include "pkg/domain/node.h"

namespace tormel::runtime {

// The answer of one probe of a stored Node.
struct ProbeResult {
  bool Reachable = false;
  int64_t LatencyMS = 0;
  std::string Error;
  domain::Node Node;  // As stored after the probe.

  void Describe(json::Form& form);
};

// What a probe found of a Node that is not stored yet.
struct Discovery {
  bool Reachable = false;
  int64_t LatencyMS = 0;
  std::string Error;
  std::string Hostname;
  domain::NodeFacts Facts;

  void Describe(json::Form& form);
};

// A valid Node name made of a host name: the letters, digits, dots, underscores, hyphens and
// blanks that it holds, without leading punctuation or blanks, in at most 63 bytes; "Local Node"
// when nothing is left.
std::string NodeNameFrom(std::string_view hostname);

// The kernel's host name; empty when it cannot be read.
std::string LocalHostname();

// Connects to address:port over TCP and hangs up at once. IPv6 addresses may come with or without
// brackets.
Status DialTCP(const Context& ctx, std::string_view address, uint16_t port, Duration timeout);

}  // namespace tormel::runtime
