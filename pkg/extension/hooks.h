#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/domain/node.h"
#include "pkg/extension/records.h"
#include "pkg/rbac/rbac.h"

// The registry only hands these on, so it need not know the HTTP server.
namespace tormel::http {
class Request;
class ResponseWriter;
}  // namespace tormel::http

// The shapes of everything that can be registered. Any of it may be called on several threads at
// once.
namespace tormel::extension {

inline constexpr ErrorClass ErrUnsupported{"this TORMEL build does not support it"};
inline constexpr ErrorClass ErrDriverVolumeExists{"a volume by that name exists"};

// Reaches the Nodes of one kind.
class NodeConnector {
 public:
  virtual ~NodeConnector() = default;
  virtual Result<domain::NodeFacts> Probe(const Context& ctx, const domain::Node& node) = 0;
};

// A connector that also derives from this passes API requests on to the Node's own daemon.
class NodeRelay {
 public:
  virtual ~NodeRelay() = default;
  virtual void Relay(http::ResponseWriter& response, http::Request& request,
                     const domain::Node& node, std::string_view user) = 0;
};

// Serves a further kind of storage pool.
class PoolDriver {
 public:
  virtual ~PoolDriver() = default;

  virtual domain::StoragePoolKind Kind() const = 0;
  virtual domain::PoolKindRules Rules() const = 0;
  // What a Node lists when it can use this kind; may be empty.
  virtual std::string Capability() const = 0;
  virtual bool Available(const Context& ctx) = 0;

  virtual Result<std::vector<domain::Volume>> Volumes(const Context& ctx,
                                                      const domain::StoragePool& pool) = 0;
  // Fails with ErrDriverVolumeExists when the name is taken.
  virtual Result<domain::Volume> CreateVolume(const Context& ctx, const domain::StoragePool& pool,
                                              std::string_view name,
                                              const domain::VolumeFormat& format,
                                              uint64_t bytes) = 0;
  virtual Status ResizeVolume(const Context& ctx, const domain::StoragePool& pool,
                              std::string_view name, uint64_t bytes) = 0;
  virtual Status DeleteVolume(const Context& ctx, const domain::StoragePool& pool,
                              std::string_view name) = 0;
  // The options with which an engine opens the volume.
  virtual Result<std::vector<std::string>> Drive(const domain::StoragePool& pool,
                                                 std::string_view name) = 0;
};

using Handler = std::function<void(http::ResponseWriter&, http::Request&)>;

// An API endpoint below /api/v1/ext/. Without a permission it is open to everyone signed in when
// AnySignedIn is set, and otherwise to administrators only.
struct Endpoint {
  std::string Method;
  std::string Path;
  extension::Handler Handler;
  std::string Summary;
  std::optional<rbac::Permission> Permission;
  bool AnySignedIn = false;
};

template <class T>
using Source = std::function<Result<T>(const Context&)>;

using CapabilitySource = std::function<std::vector<std::string>(const Context&)>;
using LeaseSource = Source<std::vector<Lease>>;
using SnapshotSource = Source<Snapshot>;
using PublicationSource = Source<std::vector<Publication>>;
using BridgeSource = Source<std::vector<std::string>>;
using GuestAccessSource = Source<std::vector<GuestConnection>>;

using AuditSink = std::function<Status(const Context&, std::string_view actor,
                                       std::string_view action, std::string_view subject_kind,
                                       std::string_view subject_id, std::string_view detail)>;

struct RoleStore {
  Source<std::vector<rbac::Assignment>> List;
  std::function<Status(const Context&, const std::vector<rbac::Assignment>&, std::string_view by)>
      Replace;
};

}  // namespace tormel::extension
