// The lifecycle routes over a real manager and real engines.

#include "internal/store/role_store.h"
#include "pkg/extension/callers.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "test/api/api_node.h"
#include "test/api/card_guest.h"
#include "test/support/programs.h"

namespace tormel::api {
namespace {

using namespace test;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class LifecycleAPI : public ::testing::Test, public APINode {
 protected:
  static std::string Path(std::string_view id, std::string_view route) {
    return fmt::format("/api/v1/execution-spaces/{}/{}", id, route);
  }

  // Gives each user one role over every Execution Space, then requires sign-in.
  void RequireSignIn(const std::vector<std::pair<std::string, std::string>>& roles) {
    for (const auto& [user, role] : roles) {
      Must(store::RoleStore(*database).Grant(ctx, "test", {user, role, {.Everything = true}}));
    }
    api_config.RequireAuth = true;
    RestartServer();
  }

  std::string Code(const http::Recorder& response) {
    return Parse(response)["code"].get<std::string>();
  }
  std::string Message(const http::Recorder& response) {
    return Parse(response)["message"].get<std::string>();
  }
};

TEST_F(LifecycleAPI, ASystem370GuestIsActivatedLoadedResetAndStoppedByForce) {
  dir.Write("pool/mvsres.ckd", CardGuestVolume());
  Put(CardGuest());

  const http::Recorder activated = Call("POST", Path("es", "activate"));
  ASSERT_EQ(activated.status(), 200) << activated.body();
  const json::Value record = Parse(activated);
  EXPECT_EQ(record["execution_space_id"], "es");
  EXPECT_EQ(record["instance_token"].get<std::string>().size(), 32u);
  EXPECT_GT(record["pid"].get<int64_t>(), 0);
  EXPECT_EQ(Call("POST", Path("es", "activate")).status(), 409);

  const http::Recorder loaded = Call("POST", Path("es", "system-load"));
  ASSERT_EQ(loaded.status(), 200) << loaded.body();
  EXPECT_EQ(Parse(loaded)["runtime"]["observed_state"], "running");
  EXPECT_EQ(Parse(loaded)["execution_space"]["id"], "es");
  const http::Recorder reset = Call("POST", Path("es", "reset"));
  ASSERT_EQ(reset.status(), 200) << reset.body();
  EXPECT_EQ(Parse(reset)["runtime"]["pid"], record["pid"]);

  // Only a declared body is read: one sent without a length does not confirm anything.
  const http::Recorder bare = Call("POST", Path("es", "force-stop"));
  EXPECT_EQ(bare.status(), 428) << bare.body();
  EXPECT_EQ(Code(bare), "confirmation_required");
  const std::string chunked = RunTool(
      {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "-H",
       "Content-Type: application/json", "-H", "Transfer-Encoding: chunked", "--data-binary",
       R"({"force":true})", Serve() + Path("es", "force-stop")});
  EXPECT_EQ(chunked, "428");
  EXPECT_TRUE(Alive(Record("es")));

  const http::Recorder stopped = Call("POST", Path("es", "force-stop"), R"({"force":true})");
  ASSERT_EQ(stopped.status(), 200) << stopped.body();
  EXPECT_EQ(Parse(stopped)["runtime"]["observed_state"], "inactive");
  EXPECT_FALSE(Alive(domain::Runtime{.PID = record["pid"].get<int64_t>(),
                                     .StartTicks = record["start_ticks"].get<uint64_t>()}));
  EXPECT_EQ(Call("POST", Path("es", "reset")).status(), 409);
  const std::vector<std::string> trail = AuditTrail("es");
  EXPECT_EQ(std::ranges::count_if(trail, [](const std::string& line) {
              return line.starts_with("force-stop refused");
            }),
            2);
  EXPECT_EQ(std::ranges::count_if(trail, [](const std::string& line) {
              return line.starts_with("force-stop success");
            }),
            1);
}

TEST_F(LifecycleAPI, ShutdownAndDeactivateAnswerTheStatusAfterTheStop) {
  domain::ExecutionSpace space = Define("es");
  space.DesiredState = domain::kDesiredActive;
  Put(space);
  ASSERT_EQ(Call("POST", Path("es", "activate")).status(), 200);
  const http::Recorder shut = Call("POST", Path("es", "shutdown"));
  ASSERT_EQ(shut.status(), 200) << shut.body();
  EXPECT_EQ(Parse(shut)["runtime"]["observed_state"], "inactive");
  EXPECT_EQ(Parse(shut)["execution_space"]["desired_state"], "active");
  EXPECT_EQ(Code(Call("POST", Path("es", "shutdown"))), "not_active");

  ASSERT_EQ(Call("POST", Path("es", "activate")).status(), 200);
  const http::Recorder deactivated = Call("POST", Path("es", "deactivate"));
  ASSERT_EQ(deactivated.status(), 200) << deactivated.body();
  EXPECT_EQ(Parse(deactivated)["runtime"]["observed_state"], "inactive");
  EXPECT_EQ(Parse(deactivated)["execution_space"]["desired_state"], "inactive");
  EXPECT_EQ(Definition("es").DesiredState, domain::kDesiredInactive);
  EXPECT_EQ(Call("POST", Path("es", "deactivate"), R"({"force":true})").status(), 200);
  EXPECT_EQ(Code(Call("POST", Path("es", "deactivate"), R"({"force":"yes"})")), "malformed");
  EXPECT_EQ(AuditTrail("es").back(), "deactivate success: already stopped");
}

TEST_F(LifecycleAPI, AnExecutionSpaceOfAnotherNodeIsNotTouched) {
  domain::Node remote = node;
  remote.ID = "qnod-0000000000000002";
  remote.UUID.clear();
  remote.Name = "node2";
  remote.Kind = domain::kNodeRemote;
  remote.ManagementAddress = "192.0.2.10";
  remote.StoragePools.clear();
  for (auto& network : remote.ExternalNetworks) network.ID += "2", network.UUID.clear();
  for (auto& network : remote.InternalNetworks) network.ID += "2", network.UUID.clear();
  Must(stores.nodes.PutNode(ctx, remote));
  domain::ExecutionSpace far = ValidS390XSpace();
  far.ID = far.Name = "far";
  far.NodeID = remote.ID;
  Put(far);

  for (const char* route : {"activate", "system-load", "force-stop", "lock"}) {
    const http::Recorder refused = Call("POST", Path("far", route), R"({"force":true})");
    EXPECT_EQ(refused.status(), 409) << route;
    EXPECT_EQ(Code(refused), "node_not_local") << route;
    EXPECT_THAT(Message(refused), HasSubstr("Node node2 is on another host"));
  }
  EXPECT_THAT(AuditTrail("far"), IsEmpty());
  EXPECT_EQ(Call("POST", Path("nothing", "activate")).status(), 404);
}

TEST_F(LifecycleAPI, MoveOrdersPassThroughToARunningEngine) {
  Define("es");
  const auto order = [&](const std::string& body) {
    return Call("POST", Path("es", "migration/qmp"), body);
  };
  ASSERT_EQ(Call("POST", Path("es", "activate")).status(), 200);

  const http::Recorder status = order(R"({"execute":"query-status"})");
  ASSERT_EQ(status.status(), 200) << status.body();
  EXPECT_EQ(Parse(status)["return"]["running"], false);
  EXPECT_TRUE(Parse(status)["return"]["status"].is_string());

  const http::Recorder quit = order(R"({"execute":"quit"})");
  EXPECT_EQ(quit.status(), 400);
  EXPECT_EQ(Code(quit), "refused");
  EXPECT_EQ(order(R"({"execute":"query-status","arguments":{"x":1}})").status(), 400);
  const http::Recorder refused = order(R"({"execute":"query-block-jobs"})");
  EXPECT_EQ(refused.status(), 409) << refused.body();
  EXPECT_EQ(Code(refused), "engine_refused");
  EXPECT_THAT(Message(refused), StartsWith("qmp: GenericError: "));
  const http::Recorder stopped = order(R"({"execute":"stop"})");
  ASSERT_EQ(stopped.status(), 200) << stopped.body();
  EXPECT_EQ(Parse(stopped)["return"], json::Value::object());

  for (const char* malformed : {"", "[]", R"({"execute":"stop","extra":1})"}) {
    EXPECT_EQ(Code(order(malformed)), "malformed") << malformed;
  }
  EXPECT_TRUE(Alive(Record("es")));
  ASSERT_EQ(Call("POST", Path("es", "force-stop"), R"({"force":true})").status(), 200);
  EXPECT_EQ(Code(order(R"({"execute":"query-status"})")), "not_active");

  // The target of a move waits for the state to come in.
  const http::Recorder incoming = Call("POST", Path("es", "activate-incoming"));
  ASSERT_EQ(incoming.status(), 200) << incoming.body();
  EXPECT_EQ(Parse(incoming)["execution_space_id"], "es");
  EXPECT_EQ(Parse(order(R"({"execute":"query-status"})"))["return"]["status"], "inmigrate");
  EXPECT_THAT(AuditTrail("es").front(), StartsWith("activate success"));
  EXPECT_THAT(AuditTrail("es").back(), StartsWith("activate-incoming success"));
}

// One Execution Space, one lock, and a row for each request in turn.
TEST_F(LifecycleAPI, OnlyTheHolderOrAnAdministratorWithForceLiftsALock) {
  Define("es");
  RequireSignIn({{"ann", "operator"}, {"bob", "operator"}});
  struct Step {
    std::string who;
    std::string method;
    std::string query;
    std::string body;
    int status;
    std::string code;     // Of a refusal.
    std::string reason;   // Of the lock afterwards; empty for none.
  };
  const std::string hint = "; only the holder may lift it, or an administrator with force";
  const std::vector<Step> steps = {
      {"ann", "POST", "", R"({"reason":"maintenance","detail":"disk swap"})", 200, "", "maintenance"},
      {"bob", "DELETE", "", "", 409, "locked", "maintenance"},
      {"bob", "DELETE", "?force=true", "", 403, "forbidden", "maintenance"},
      {"bob", "DELETE", "?force=TRUE", "", 409, "locked", "maintenance"},
      {"bob", "POST", "", R"({"reason":"backup"})", 409, "locked", "maintenance"},
      {"ann", "DELETE", "?force=true", "", 403, "forbidden", "maintenance"},
      {"ann", "POST", "", R"({"reason":"Bad"})", 400, "invalid", "maintenance"},
      {"ann", "POST", "", "", 400, "malformed", "maintenance"},
      {"ann", "POST", "", R"({"reason":"backup","detail":"nightly"})", 200, "", "backup"},
      {"root", "DELETE", "?force=true", "", 200, "", ""},
      {"bob", "DELETE", "", "", 200, "", ""},
      {"bob", "POST", "", R"({"reason":"upgrade"})", 200, "", "upgrade"},
      {"bob", "DELETE", "?force=false", "", 200, "", ""},
  };
  Time last_since;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    const http::Recorder answer =
        CallAs(step.who, step.method, Path("es", "lock") + step.query, step.body);
    ASSERT_EQ(answer.status(), step.status) << i << ": " << answer.body();
    if (!step.code.empty()) {
      EXPECT_EQ(Code(answer), step.code) << i;
      if (step.code == "forbidden") {
        EXPECT_EQ(Message(answer), "only an administrator may lift a lock somebody else holds");
      }
      if (step.code == "locked" && step.method == "DELETE") {
        EXPECT_THAT(Message(answer), EndsWith(hint)) << i;
        EXPECT_THAT(Message(answer), HasSubstr("by ann")) << i;
      }
    } else {
      const json::Value lock = Parse(answer)["lock"];
      EXPECT_EQ(lock.is_null() ? "" : lock["reason"].get<std::string>(), step.reason) << i;
    }
    const std::optional<domain::Lock> stored = Definition("es").Lock;
    EXPECT_EQ(stored ? stored->Reason : "", step.reason) << i;
    if (stored && step.status == 200) {
      EXPECT_EQ(stored->Holder, step.who) << i;
      EXPECT_GE(stored->Since, last_since) << i;
      last_since = stored->Since;
    }
  }
  EXPECT_EQ(Definition("es").Lock, std::nullopt);
  const std::vector<std::string> trail = AuditTrail("es");
  EXPECT_THAT(trail, ::testing::Contains("unlock success: lifted as an administrator"));
  EXPECT_THAT(trail, ::testing::Contains("lock success: backup: nightly"));
}

TEST_F(LifecycleAPI, ALockWithoutSignInIsHeldByLocalAndStopsActivation) {
  Define("es");
  const http::Recorder locked = Call("POST", Path("es", "lock"), R"({"reason":"hands-off"})");
  ASSERT_EQ(locked.status(), 200) << locked.body();
  EXPECT_EQ(Parse(locked)["lock"]["holder"], "local");
  const http::Recorder refused = Call("POST", Path("es", "activate"));
  EXPECT_EQ(refused.status(), 409);
  EXPECT_EQ(Code(refused), "locked");
  EXPECT_THAT(Message(refused), HasSubstr("cannot activate it"));
  // Without sign-in every caller holds every right, force included.
  EXPECT_EQ(Call("DELETE", Path("es", "lock") + "?force=true").status(), 200);
  EXPECT_EQ(Call("POST", Path("es", "activate")).status(), 200);
}

// A daemon acting on its own behalf holds a lock in its own name, and never lifts another's.
TEST_F(LifecycleAPI, ADaemonCallerHoldsALockAsTormeldViaItsName) {
  Define("es");
  RequireSignIn({{"ann", "operator"}});
  const auto as_daemon = [&](std::string method, std::string body) {
    http::Request request(std::move(method), Path("es", "lock") + "?force=true");
    request.headers().Set("Host", api_config.Addr);
    request.SetPeer(kPeer);
    request.SetContext(Context().WithValue(extension::DaemonCaller{
        "mover", {{rbac::kLifecycle, rbac::kWrite}, {rbac::kExecutionSpaces, rbac::kRead}}}));
    if (!body.empty()) {
      request.headers().Set("Content-Type", "application/json");
      request.headers().Set("Content-Length", std::to_string(body.size()));
      request.SetBody(std::move(body));
    }
    http::Recorder response;
    server->Handler()(response, request);
    return response;
  };
  const http::Recorder locked = as_daemon("POST", R"({"reason":"moving"})");
  ASSERT_EQ(locked.status(), 200) << locked.body();
  EXPECT_EQ(Parse(locked)["lock"]["holder"], "tormeld via mover");
  const http::Recorder forced = as_daemon("DELETE", "");
  EXPECT_EQ(Code(forced), "forbidden");
  EXPECT_EQ(Message(forced), "only an administrator may lift a lock somebody else holds");
  const http::Recorder refused = CallAs("ann", "DELETE", Path("es", "lock"));
  EXPECT_EQ(refused.status(), 409);
  EXPECT_THAT(Message(refused), HasSubstr("by tormeld via mover"));
}

// The definition in status, lock and unlock replies hides the guest's secrets from callers who
// may drive the Execution Space but not change it.
TEST_F(LifecycleAPI, SecretsReachOnlyThoseWhoMayChangeTheDefinition) {
  domain::ExecutionSpace space = Define("es");
  space.GuestInit.Password = "s3cret";
  space.GuestInit.SSHPrivateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n";
  space.GuestInit.SSHKeys = {"ssh-ed25519 AAAA tormel"};
  Put(space);
  RequireSignIn({{"eve", "execution-space-user"}, {"olga", "operator"}});

  struct Reply {
    std::string method;
    std::string route;
    std::string body;
    std::string definition;  // Where the definition is in the reply.
  };
  const std::vector<Reply> replies = {
      {"POST", "lock", R"({"reason":"check"})", ""},
      {"DELETE", "lock", "", ""},
      {"POST", "deactivate", "", "/execution_space"},
  };
  for (const auto& [user, sees] : std::vector<std::pair<std::string, bool>>{{"eve", false},
                                                                            {"olga", true}}) {
    for (const Reply& reply : replies) {
      const http::Recorder answer = CallAs(user, reply.method, Path("es", reply.route), reply.body);
      ASSERT_EQ(answer.status(), 200) << user << " " << reply.route << ": " << answer.body();
      const json::Value guest =
          Parse(answer).at(json::Value::json_pointer(reply.definition + "/guest_init"));
      EXPECT_EQ(guest.value("password", ""), sees ? "s3cret" : "") << user << " " << reply.route;
      EXPECT_EQ(guest.value("ssh_private_key", ""), sees ? space.GuestInit.SSHPrivateKey : "")
          << user << " " << reply.route;
      EXPECT_EQ(guest["ssh_keys"][0], "ssh-ed25519 AAAA tormel");
    }
  }
  EXPECT_EQ(Definition("es").GuestInit.Password, "s3cret");
}

TEST_F(LifecycleAPI, ReconcileNeedsOnlyTheRightToRead) {
  domain::ExecutionSpace space = Define("es");
  space.DesiredState = domain::kDesiredActive;
  Put(space);
  RequireSignIn({{"aud", "auditor"}});
  const http::Recorder looked = CallAs("aud", "POST", "/api/v1/reconcile");
  ASSERT_EQ(looked.status(), 200) << looked.body();
  EXPECT_FALSE(Alive(stores.runtimes.GetRuntime(ctx, "es").value_or(domain::Runtime{})));

  const http::Recorder acted = CallAs("aud", "POST", "/api/v1/reconcile", R"({"act":true})");
  ASSERT_EQ(acted.status(), 200) << acted.body();
  const json::Value findings = Parse(acted)["findings"];
  ASSERT_EQ(findings.size(), 1u) << acted.body();
  EXPECT_EQ(findings[0]["execution_space_id"], "es");
  EXPECT_TRUE(Alive(Record("es")));
  EXPECT_EQ(CallAs("aud", "POST", Path("es", "activate")).status(), 403);
}

}  // namespace
}  // namespace tormel::api
