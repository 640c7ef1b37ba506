#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "internal/store/audit_log.h"
#include "internal/store/node_store.h"
#include "pkg/base/context.h"
#include "pkg/base/log.h"
#include "pkg/domain/node.h"
#include "pkg/domain/state_layout.h"

namespace tormel::runtime {
class Manager;
}

// The composition root of tormeld: builds every long-lived part in a fixed order, serves until
// SIGINT or SIGTERM and leaves the engines running for the next start to adopt.
namespace tormel::daemon {

// The daemon's own acts carry this actor.
inline constexpr char kActor[] = "tormeld";

// The whole program: its exit status.
int Main(int argc, char** argv);

// From the flags to the orderly stop.
Status Run(int argc, char** argv);

// Issues a fresh API token over the database; takes no lock, so a daemon may be running.
Status PrintNewToken(config::Config config);

// Where the local Node reaches its own API: loopback for a wildcard host, port 0 for one that is
// not a 16-bit number.
struct Endpoint {
  std::string Host;
  uint16_t Port = 0;
};
Endpoint ManagementEndpoint(std::string_view listen);

// Makes `directory` the Node's pool "local" when it has no pool; true when it did.
Result<bool> EnsureDefaultPool(const Context& ctx, const store::NodeStore& nodes,
                               const store::AuditLog& audit, domain::Node& node,
                               const std::string& directory, const domain::StateLayout* layout);

// Runs passes every `interval` until the context ends; passes never overlap.
void ReconcileLoop(const Context& ctx, runtime::Manager& manager, Duration interval,
                   const Logger& log);

// Probes the local Node until its management address answers, at most 20 times, 250 ms apart.
void ProbeOnceServing(const Context& ctx, runtime::Manager& manager, const std::string& node_id,
                      const Logger& log);

}  // namespace tormel::daemon
