#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/base/context.h"
#include "pkg/base/json_fwd.h"

// The client of tormel-resourced, the outside service that gives each engine a share of the
// machine. Every request is a connection of its own: one JSON object each way.
namespace tormel::resources {

// The service could not be dialled. That is an ordinary condition: it is optional.
inline constexpr ErrorClass ErrResourceUnavailable{
    "the resource helper is not available on this Node"};

inline constexpr std::string_view kDefaultSocket = "/run/tormel/resourced.sock";

struct Request {
  std::string Op;
  std::string ExecutionSpace;
  int64_t PID = 0;
  int64_t CPUWeight = 0;
  int64_t IOWeight = 0;
  uint64_t MemoryHigh = 0;
  std::string Actor;

  void Describe(json::Form& form);
};

// The figures of one share.
struct Usage {
  uint64_t MemoryBytes = 0;
  uint64_t CPUMicroseconds = 0;
  int64_t CPUWeight = 0;

  void Describe(json::Form& form);
};

// A refusal by the service is an error whose whole text is the service's reason. A context without
// a deadline gives the service ten seconds.
struct Socket {
  // Empty for kDefaultSocket.
  std::string Path;

  Status Place(const Context& ctx, Request request) const;
  Status Forget(const Context& ctx, const std::string& execution_space) const;
  Result<resources::Usage> Usage(const Context& ctx, const std::string& execution_space) const;

  std::string path() const;
};

}  // namespace tormel::resources
