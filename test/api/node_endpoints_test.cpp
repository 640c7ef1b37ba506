#include <mutex>
#include <thread>

#include "internal/api/node_edit.h"
#include "internal/store/role_store.h"
#include "pkg/base/text.h"
#include "pkg/extension/callers.h"
#include "pkg/extension/registry.h"
#include "test/api/api_node.h"
#include "test/support/expect.h"

namespace tormel::api {
namespace {

using test::Must;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// A connector for `remote` Nodes that finds 4 processors and 8 GiB, and a relay that keeps
// what reached it.
class TestRemote : public extension::NodeConnector, public extension::NodeRelay {
 public:
  struct Seen {
    std::string method;
    std::string target;
    std::string node;
    std::string user;
    std::vector<http::Headers::Field> headers;
    std::string body;
  };

  Result<domain::NodeFacts> Probe(const Context&, const domain::Node&) override {
    return domain::NodeFacts{.DetectedCPUs = 4, .DetectedMemoryBytes = 8 * domain::kGiB};
  }

  void Relay(http::ResponseWriter& response, http::Request& request, const domain::Node& node,
             std::string_view user) override {
    Seen seen{request.method(),  request.target(),           node.ID,
              std::string(user), request.headers().fields(), ""};
    seen.body = Must(request.ReadWholeBody());
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(seen));
    }
    WriteJSONText(response, 207, R"({"relayed":true})");
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

class NodeEndpointsTest : public ::testing::Test, public APINode {
 protected:
  ~NodeEndpointsTest() override { extension::Reset(); }

  std::shared_ptr<TestRemote> AddRemoteConnector() {
    auto remote = std::make_shared<TestRemote>();
    extension::RegisterConnector(domain::kNodeRemote, remote);
    return remote;
  }

  // A remote Node stored behind the API's back.
  domain::Node StoreRemote(const std::string& id) {
    domain::Node remote{.ID = id,
                        .Name = "far " + id,
                        .Kind = domain::kNodeRemote,
                        .Host = "far.example",
                        .ManagementAddress = "far.example",
                        .ManagementPort = 8676,
                        .TotalVCPUCapacity = 2,
                        .TotalMemoryBytes = domain::kGiB};
    Must(stores.nodes.PutNode(ctx, remote));
    return remote;
  }

  // "<action> <outcome>: <detail>" of each audit event of the subject, oldest first.
  std::vector<std::string> Trail(const std::string& id) { return AuditTrail(id); }

  std::string Code(const http::Recorder& response) {
    return Parse(response)["code"].get<std::string>();
  }
  std::string Message(const http::Recorder& response) {
    return Parse(response)["message"].get<std::string>();
  }

  size_t NodeCount() { return Must(stores.nodes.ListNodes(ctx)).size(); }
};

TEST_F(NodeEndpointsTest, RegisteringTheLocalNodeOnce) {
  http::Recorder first = Call("POST", "/api/v1/nodes", R"({"name":"here"})");
  ASSERT_EQ(first.status(), 201) << first.body();
  const json::Value created = Parse(first);
  const std::string id = created["id"].get<std::string>();
  EXPECT_THAT(id, StartsWith("qnod-"));
  EXPECT_EQ(id.size(), 5u + 16u);
  EXPECT_EQ(created["kind"].get<std::string>(), "local");
  // Zero capacities are what the host was found to have.
  EXPECT_EQ(created["allocatable_vcpus"].get<uint64_t>(), manager->LocalFacts().DetectedCPUs);
  EXPECT_GT(created["allocatable_memory_bytes"].get<uint64_t>(), 0u);
  EXPECT_NE(created["uuid"].get<std::string>(), "");
  EXPECT_EQ(manager->LocalNodeID(ctx), id);
  EXPECT_THAT(Trail(id), ElementsAre(StartsWith("create-system success: ")));

  http::Recorder second = Call("POST", "/api/v1/nodes", "{}");
  EXPECT_EQ(second.status(), 409) << second.body();
  EXPECT_EQ(Code(second), "local_node_exists");
  EXPECT_EQ(Message(second), "this host is already registered as Node " + id);

  // Another host's Node needs a connector, and this build has none until a test adds one.
  const size_t before = NodeCount();
  const std::string remote_body =
      R"({"name":"far","kind":"remote","hostname":"far.example","management_address":"far.example"})";
  http::Recorder refused = Call("POST", "/api/v1/nodes", remote_body);
  EXPECT_EQ(refused.status(), 422) << refused.body();
  EXPECT_EQ(Code(refused), "unsupported");
  EXPECT_EQ(Message(refused),
            "this TORMEL build does not support it: it has no connector for a remote Node");
  EXPECT_EQ(NodeCount(), before);
  EXPECT_THAT(Must(stores.audit.ListAudit(ctx, "", 0)).size(), 1u);

  AddRemoteConnector();
  http::Recorder remote = Call("POST", "/api/v1/nodes", remote_body);
  ASSERT_EQ(remote.status(), 201) << remote.body();
  EXPECT_EQ(Parse(remote)["allocatable_vcpus"].get<int>(), 4);
  EXPECT_EQ(Parse(remote)["allocatable_memory_bytes"].get<uint64_t>(), 8 * domain::kGiB);
  EXPECT_EQ(manager->LocalNodeID(ctx), id);

  // A given id must be free.
  http::Recorder taken =
      Call("POST", "/api/v1/nodes",
           R"({"id":")" + id + R"(","name":"again","kind":"remote","hostname":"x.example"})");
  EXPECT_EQ(taken.status(), 409) << taken.body();
  EXPECT_EQ(Code(taken), "conflict");
}

// PUT replaces all but id, UUID and kind; PATCH changes only what it names.
TEST_F(NodeEndpointsTest, ReplacingAndPatching) {
  const std::string path = "/api/v1/nodes/" + node.ID;
  http::Recorder token = Call("PATCH", path, R"({"management_token":"s3cret"})");
  ASSERT_EQ(token.status(), 200) << token.body();
  EXPECT_TRUE(Parse(token)["has_management_token"].get<bool>());
  EXPECT_THAT(token.body(), Not(HasSubstr("s3cret")));

  // The real probe of this host records its facts, from which PUT fills zero capacities.
  const http::Recorder probed = Call("POST", path + "/test-connection");
  ASSERT_EQ(probed.status(), 200) << probed.body();
  json::Value body = Parse(Call("GET", path));
  for (const char* alias : {"host", "total_vcpu_capacity", "total_memory_bytes"}) body.erase(alias);
  body["id"] = "qnod-somebody-else";
  body["kind"] = "remote";
  body["uuid"] = "00000000-0000-4000-8000-000000000000";
  body["management_token"] = "";
  body["description"] = "replaced";
  body["allocatable_vcpus"] = 0;
  http::Recorder put = Call("PUT", path, json::Encode(body));
  ASSERT_EQ(put.status(), 200) << put.body();
  const domain::Node stored = Must(stores.nodes.GetNode(ctx, node.ID));
  EXPECT_EQ(stored.Kind, domain::kNodeLocal);
  EXPECT_EQ(stored.UUID, node.UUID);
  EXPECT_EQ(stored.ManagementToken, "s3cret");
  EXPECT_EQ(stored.Description, "replaced");
  // From the facts, not from the capacity offered before.
  EXPECT_EQ(stored.TotalVCPUCapacity, manager->LocalFacts().DetectedCPUs);
  EXPECT_THAT(stores.nodes.GetNode(ctx, "qnod-somebody-else"), test::FailsAs(store::ErrNotFound));

  http::Recorder fix = Call("PATCH", path, R"({"allocatable_vcpus":3,"name":"renamed"})");
  ASSERT_EQ(fix.status(), 200) << fix.body();
  EXPECT_EQ(Parse(fix)["allocatable_vcpus"].get<int>(), 3);
  EXPECT_EQ(Parse(fix)["description"].get<std::string>(), "replaced");

  struct Case {
    std::string body;
    int status;
    std::string code;
    std::string field;  // Of the first problem.
  };
  Define("linux1");  // Its volume lies in the pool "default".
  const std::vector<Case> cases = {
      {R"({"kind":"remote"})", 400, "malformed", ""},
      {R"({"id":"qnod-x"})", 400, "malformed", ""},
      {R"({"storage_pools":[]})", 400, "invalid", "storage_pools"},
      // A present zero stays zero, and validation refuses it.
      {R"({"allocatable_vcpus":0})", 400, "invalid", "allocatable_vcpus"},
  };
  const domain::Node before = Must(stores.nodes.GetNode(ctx, node.ID));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    http::Recorder patched = Call("PATCH", path, c.body);
    EXPECT_EQ(patched.status(), c.status) << patched.body();
    EXPECT_EQ(Code(patched), c.code);
    if (!c.field.empty()) {
      EXPECT_EQ(Parse(patched)["problems"][0]["field"].get<std::string>(), c.field);
    }
  }
  EXPECT_EQ(Must(stores.nodes.GetNode(ctx, node.ID)), before);
  EXPECT_EQ(Call("PATCH", "/api/v1/nodes/qnod-unknown", "{}").status(), 404);
  EXPECT_THAT(Trail(node.ID),
              ElementsAre("update-node success: node1", "update-system success: node1",
                          "update-node success: renamed"));
}

TEST_F(NodeEndpointsTest, RemovingNodes) {
  ASSERT_EQ(Call("POST", "/api/v1/nodes", R"({"name":"here"})").status(), 201);
  const std::string local = *manager->LocalNodeID(ctx);
  http::Recorder own = Call("DELETE", "/api/v1/nodes/" + local);
  EXPECT_EQ(own.status(), 409) << own.body();
  EXPECT_EQ(Code(own), "local_node");
  EXPECT_EQ(Message(own), "the local Node is this daemon's own host and cannot be removed from it");
  EXPECT_THAT(Trail(local),
              ElementsAre(StartsWith("create-system success"), "delete-node refused: local Node"));

  const domain::Node remote = StoreRemote("qnod-far");
  for (int i = 1; i <= 2; ++i) {
    domain::ExecutionSpace space = Define(fmt::format("far{}", i));
    space.NodeID = remote.ID;
    Put(space);
  }
  // Put keeps the Node of a stored definition: move them behind the store's back.
  RunSQL("UPDATE execution_spaces SET node_id = 'qnod-far';");
  http::Recorder held = Call("DELETE", "/api/v1/nodes/qnod-far");
  EXPECT_EQ(held.status(), 409) << held.body();
  EXPECT_EQ(Code(held), "conflict");
  const std::string text =
      "conflict: the Node still has 2 Execution Space(s); delete or move their definitions first";
  EXPECT_EQ(Message(held), text);
  EXPECT_THAT(Trail("qnod-far"), ElementsAre("delete-node refused: " + text));

  StoreRemote("qnod-empty");
  EXPECT_EQ(Call("DELETE", "/api/v1/nodes/qnod-empty").status(), 204);
  EXPECT_THAT(Trail("qnod-empty"), ElementsAre("delete-node success: far qnod-empty"));
  EXPECT_EQ(Call("DELETE", "/api/v1/nodes/qnod-empty").status(), 404);
}

TEST_F(NodeEndpointsTest, ReadingANode) {
  StoreRemote("qnod-far");
  struct Case {
    std::string target;
    int status;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/api/v1/nodes/qnod-far/status", 409, "node_not_local",
       "the operation acts on this host: Node far qnod-far is on another host"},
      {"/api/v1/nodes/qnod-far/metrics", 409, "node_not_local", ""},
      {"/api/v1/nodes/qnod-unknown/status", 404, "not_found", "not found"},
      {"/api/v1/nodes/qnod-unknown", 404, "not_found", "not found"},
      {"/api/v1/nodes/qnod-unknown/host", 404, "not_found", ""},
      {"/api/v1/nodes/" + node.ID + "/host", 200, "", ""},
      {"/api/v1/nodes/" + node.ID + "/overview", 200, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    http::Recorder got = Call("GET", c.target);
    EXPECT_EQ(got.status(), c.status) << got.body();
    if (!c.code.empty()) {
      EXPECT_EQ(Code(got), c.code);
    }
    if (!c.message.empty()) {
      EXPECT_EQ(Message(got), c.message);
    }
  }
  const json::Value listed = Parse(Call("GET", "/api/v1/nodes"));
  ASSERT_EQ(listed["nodes"].size(), 2u);

  Define("idle");
  const json::Value metrics = Parse(Call("GET", "/api/v1/nodes/" + node.ID + "/metrics"));
  EXPECT_EQ(metrics["execution_spaces"]["idle"]["note"].get<std::string>(),
            "the Execution Space has never been activated");
  EXPECT_GT(metrics["sampled_at_unix_ms"].get<int64_t>(), 1'600'000'000'000);
}

TEST_F(NodeEndpointsTest, Discovery) {
  http::Recorder empty = Call("POST", "/api/v1/nodes/discover", "{}");
  EXPECT_EQ(empty.status(), 400) << empty.body();
  EXPECT_EQ(Code(empty), "invalid");
  EXPECT_EQ(Parse(empty)["problems"][0]["field"].get<std::string>(), "management_address");
  EXPECT_EQ(Parse(empty)["problems"][0]["message"].get<std::string>(),
            "say where the Node's TORMEL daemon answers");

  const std::string far = R"({"management_address":"far.example"})";
  http::Recorder unsupported = Call("POST", "/api/v1/nodes/discover", far);
  EXPECT_EQ(unsupported.status(), 422) << unsupported.body();

  http::Recorder local = Call("POST", "/api/v1/nodes/discover",
                              R"({"kind":"local","management_address":"127.0.0.1"})");
  EXPECT_EQ(local.status(), 200) << local.body();
  EXPECT_EQ(NodeCount(), 1u);
  EXPECT_THAT(Must(stores.audit.ListAudit(ctx, "", 0)), IsEmpty());
}

// The guests' secrets in a Node's status only for those who may change the Execution Space.
TEST_F(NodeEndpointsTest, StatusHidesGuestSecretsFromReaders) {
  domain::ExecutionSpace space = Define("guest");
  space.GuestInit.Password = "guest-password";
  space.GuestInit.SSHPrivateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n";
  Put(space);
  api_config.RequireAuth = true;
  RestartServer();
  Must(store::RoleStore(*database).ReplaceAssignments(
      ctx,
      {{"reader", rbac::kRoleAuditor, {true, {}}}, {"writer", rbac::kRoleOperator, {true, {}}}},
      "test"));
  const std::string target = "/api/v1/nodes/" + node.ID + "/status";
  for (const auto& [user, sees] :
       std::vector<std::pair<std::string, bool>>{{"reader", false}, {"writer", true}}) {
    SCOPED_TRACE(user);
    http::Recorder status = CallAs(user, "GET", target);
    ASSERT_EQ(status.status(), 200) << status.body();
    EXPECT_EQ(status.body().find("guest-password") != std::string::npos, sees);
    EXPECT_EQ(status.body().find("BEGIN OPENSSH") != std::string::npos, sees);
  }
}

// Edits of one Node never lose each other, and of two registrations of this host one wins.
TEST_F(NodeEndpointsTest, ConcurrentEditsAndRegistrations) {
  const std::string path = "/api/v1/nodes/" + node.ID;
  for (int round = 0; round < 25; ++round) {
    const std::string description = fmt::format("round {}", round);
    const std::string host = fmt::format("host{}.example", round);
    std::thread a([&] {
      EXPECT_EQ(Call("PATCH", path, R"({"description":")" + description + R"("})").status(), 200);
    });
    std::thread b(
        [&] { EXPECT_EQ(Call("PATCH", path, R"({"hostname":")" + host + R"("})").status(), 200); });
    a.join();
    b.join();
    const domain::Node stored = Must(stores.nodes.GetNode(ctx, node.ID));
    ASSERT_EQ(stored.Description, description);
    ASSERT_EQ(stored.Host, host);
  }

  for (int round = 0; round < 10; ++round) {
    RunSQL("DELETE FROM settings WHERE key = 'local_node_id';");
    int statuses[2] = {};
    auto registration = [&](int& status) {
      return [&] {
        const http::Recorder response =
            Call("POST", "/api/v1/nodes", fmt::format(R"({{"name":"here {}"}})", round));
        status = response.status();
        if (status != 201) {
          EXPECT_EQ(Code(response), "local_node_exists") << response.body();
        }
      };
    };
    std::thread a(registration(statuses[0]));
    std::thread b(registration(statuses[1]));
    a.join();
    b.join();
    std::sort(std::begin(statuses), std::end(statuses));
    ASSERT_EQ(statuses[0], 201) << "round " << round;
    ASSERT_EQ(statuses[1], 409) << "round " << round;
  }
  EXPECT_EQ(NodeCount(), 11u);
}

// A removal waits for an edit under way, which would otherwise write the Node back after it.
TEST_F(NodeEndpointsTest, ARemovalWaitsForAnEditUnderWay) {
  for (int round = 0; round < 5; ++round) {
    StoreRemote("qnod-far");
    std::atomic<bool> editing = false;
    std::thread edit([&] {
      const Result<domain::Node> edited =
          EditNode(*server, ctx, "qnod-far", [&](domain::Node& n) -> Status {
            editing = true;
            std::this_thread::sleep_for(50ms);
            n.Description = "edited";
            return {};
          });
      EXPECT_OK(edited);
    });
    ASSERT_TRUE(test::Eventually([&] { return editing.load(); }));
    EXPECT_EQ(Call("DELETE", "/api/v1/nodes/qnod-far").status(), 204);
    edit.join();
    EXPECT_THAT(stores.nodes.GetNode(ctx, "qnod-far"), test::FailsAs(store::ErrNotFound))
        << "round " << round;
  }
}

TEST_F(NodeEndpointsTest, RelayPassesTheRequestButNotTheCallersCredentials) {
  StoreRemote("qnod-far");
  http::Recorder none = Call("GET", "/api/v1/via/qnod-far/api/v1/health");
  EXPECT_EQ(none.status(), 501) << none.body();
  EXPECT_EQ(Code(none), "unsupported");
  EXPECT_EQ(Message(none), "this build cannot reach that Node's API");

  const std::shared_ptr<TestRemote> remote = AddRemoteConnector();
  struct Case {
    std::string target;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"/api/v1/via/" + node.ID + "/api/v1/health", 400, "not_remote"},
      {"/api/v1/via/qnod-unknown/api/v1/health", 404, "not_found"},
      {"/api/v1/via/qnod-far/metrics", 400, "invalid"},
      {"/api/v1/via/qnod-far/api/v1", 400, "invalid"},
      // The router sends a path with dot segments to its clean form; the relay never sees it.
      {"/api/v1/via/qnod-far/api/v1/../../admin", 301, ""},
      {"/api/v1/via/qnod-far/api/v1/%2E%2E/%2E%2E/admin", 301, ""},
      {"/api/v1/via/qnod-far/api%2Fv1/health", 400, "invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    http::Recorder got = Call("GET", c.target);
    EXPECT_EQ(got.status(), c.status) << got.body();
    if (got.status() >= 400) {
      EXPECT_EQ(Code(got), c.code);
    }
  }
  EXPECT_THAT(remote->seen(), IsEmpty());

  http::Recorder relayed =
      Call("POST", "/api/v1/via/qnod-far/api/v1/execution-spaces/es%20one/start?force=true&x=1",
           R"({"confirm":true})",
           {{"Cookie", "tormel_session=abc"},
            {"Authorization", "Bearer this-daemons-token"},
            {"Proxy-Authorization", "Basic eA=="},
            {"X-TORMEL-On-Behalf-Of", "somebody-else"},
            {"X-Request-ID", "r-1"}});
  EXPECT_EQ(relayed.status(), 207) << relayed.body();
  const std::vector<TestRemote::Seen> seen = remote->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/v1/execution-spaces/es%20one/start?force=true&x=1");
  EXPECT_EQ(seen[0].node, "qnod-far");
  EXPECT_EQ(seen[0].user, "local");
  EXPECT_EQ(seen[0].body, R"({"confirm":true})");
  std::vector<std::string> names;
  for (const auto& [name, value] : seen[0].headers) names.push_back(ToLower(name));
  EXPECT_THAT(names, ::testing::Contains("x-request-id"));
  for (const char* credential :
       {"cookie", "authorization", "proxy-authorization", "x-tormel-on-behalf-of"}) {
    EXPECT_THAT(names, Not(::testing::Contains(credential)));
  }
}

}  // namespace
}  // namespace tormel::api
