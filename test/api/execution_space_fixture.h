#pragma once

#include <sys/stat.h>

#include <string>

#include "pkg/base/file.h"
#include "pkg/base/json.h"
#include "pkg/domain/fixtures.h"
#include "test/api/api_node.h"
#include "test/support/expect.h"

// The API in process over a local Node whose directory pool "default" exists.
namespace tormel::api {

using ::testing::HasSubstr;

class SpaceNode : public APINode {
 public:
  SpaceNode() { test::Must(MakeDirs(dir.Path("pool"))); }

  // A small z/Architecture definition as a creation body: no id, number or volume choice.
  static json::Value Body(const std::string& name) {
    domain::ExecutionSpace space = test::ValidS390XSpace();
    space.Name = name;
    space.ExecutionSpaceID = 0;
    space.MemoryInitialBytes = space.MemoryMaximumBytes = 256 * domain::kMiB;
    space.Devices[0].Volume = name + ".ckd";
    json::Value body = json::ToValue(space);
    for (const char* key : {"id", "node_id", "desired_state"}) body.erase(key);
    return body;
  }

  // Stored directly, with a volume of its own.
  domain::ExecutionSpace Stored(const std::string& id, uint16_t number) {
    domain::ExecutionSpace space = test::ValidS390XSpace();
    space.ID = space.Name = id;
    space.ExecutionSpaceID = number;
    space.Devices[0].Volume = id + ".ckd";
    space.Networks[0].MAC = "02:00:00:00:00:01";
    Put(space);
    return space;
  }

  // Stores the Node "far" of another host, with a pool "default" like the local one's and no
  // networks.
  domain::Node PutRemoteNode() {
    domain::Node remote = node;
    remote.ID = "qnod-0000000000000002";
    remote.UUID = "6f1c2a34-5b6d-4e7f-8a90-b1c2d3e4f507";
    remote.Name = "far";
    remote.Kind = domain::kNodeRemote;
    remote.ManagementAddress = "192.0.2.7";
    remote.StoragePools[0].ID = "pool-0000000000000009";
    remote.ExternalNetworks = {};
    remote.InternalNetworks = {};
    test::Must(stores.nodes.PutNode(ctx, remote));
    return remote;
  }

  http::Recorder Create(const json::Value& body, const std::string& node_id = "") {
    return Call("POST", "/api/v1/nodes/" + (node_id.empty() ? node.ID : node_id) +
                            "/execution-spaces",
                body.dump());
  }

  bool PoolHas(const std::string& name) { return FileExists(dir.Path("pool/" + name)); }
  int64_t SizeOf(const std::string& name) {
    return int64_t(test::Must(StatFile(dir.Path("pool/" + name))).st_size);
  }
};

// For tests that need one Node throughout.
class ExecutionSpaceAPI : public ::testing::Test, public SpaceNode {};

}  // namespace tormel::api
