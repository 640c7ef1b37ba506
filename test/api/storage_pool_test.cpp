/*
 * Sends storage-pool requests over HTTP to a served Node and checks the replies and, where they
 * matter, the stored pool, the disk and the audit records. The fixture starts the server and
 * points curl at it while it is being constructed. NewAudit moves a marker forward at every call,
 * so a call whose result is dropped clears away the records of the setup. Requests within a test
 * build on the state left by earlier ones, so their order matters.
 */
#include <filesystem>

#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "test/api/api_node.h"
#include "test/api/storage_curl.h"
#include "test/support/expect.h"

namespace tormel::api {
namespace {

using test::Must;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PoolAPITest : public ::testing::Test, public APINode {
 protected:
  // APINode is a base class and so is constructed before the member curl, which lets Serve() run
  // here.
  PoolAPITest() : curl(Serve()) {}

  std::string Pools(std::string_view rest = "", std::string_view node_id = "") const {
    return fmt::format("/api/v1/nodes/{}/storage-pools{}", node_id.empty() ? node.ID : node_id,
                       rest);
  }
  // The audit records written since the last call, as "<action> <outcome>: <detail>".
  std::vector<std::string> NewAudit() {
    std::vector<std::string> lines;
    // This needs the newest record first: the loop stops at the first ID already seen, and
    // inserting at the front turns the lines back into oldest first. With a marker of 7 and IDs 9,
    // 8, 7 it returns the lines of 8 and 9.
    for (const store::AuditEvent& event : Must(stores.audit.ListAudit(ctx, "", 1000))) {
      if (event.ID <= audit_seen_) break;
      if (event.SubjectKind != "storage-pool") continue;
      lines.insert(lines.begin(),
                   fmt::format("{} {}: {}", event.Action, event.Outcome, event.Detail));
    }
    // The marker takes the newest ID of any subject kind, so records skipped by the filter are not
    // read again. An empty trail leaves it unchanged.
    const auto newest = Must(stores.audit.ListAudit(ctx, "", 1));
    if (!newest.empty()) audit_seen_ = newest[0].ID;
    return lines;
  }
  domain::StoragePool StoredPool(std::string_view name, std::string_view node_id = "") {
    // The Node is local to this call, so the pool found in it is returned by value.
    const domain::Node stored =
        Must(stores.nodes.GetNode(ctx, node_id.empty() ? node.ID : node_id));
    const domain::StoragePool* pool = stored.Pool(name);
    if (!pool) throw std::runtime_error(fmt::format("no pool {}", name));
    return *pool;
  }

  Curl curl;
  int64_t audit_seen_ = 0;
};

// Each request in turn, on one Node that starts with its pool "default", which an Execution
// Space uses. `outcome` is the new pool's path, or the failure's first problem or message.
TEST_F(PoolAPITest, PoolsAreAddedChangedAndRemovedByTheRules) {
  Define("linux1");
  const std::string tapes = dir.Path("tapes");
  // The "new path" step moves the pool here without create_directory, so the directory has to
  // exist by then.
  dir.Write("tapes-kept/keep.aws", "tape");
  NewAudit();
  struct Step {
    std::string what;
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string outcome;
    std::vector<std::string> audit;
  };
  // Each step starts from what the earlier ones left. The iscsi pool would come third, after
  // "default" and "tapes", hence index 2 in its problem, and "gone" repeats the delete that
  // "unused" has just made.
  const std::vector<Step> steps = {
      {"trailing slashes",
       "POST",
       Pools(),
       fmt::format(R"({{"name":"tapes","path":"{}///","create_directory":true}})", tapes),
       201,
       tapes,
       {"create-storage-pool success: dir tapes on node1"}},
      {"the root",
       "POST",
       Pools(),
       R"({"name":"root","path":"/"})",
       400,
       "path: a directory pool needs the directory it keeps volumes in",
       {}},
      {"a duplicate",
       "POST",
       Pools(),
       fmt::format(R"({{"name":"tapes","path":"{}","create_directory":true}})", dir.Path("dup")),
       400,
       "name: Node node1 already has a pool named \"tapes\"",
       {}},
      {"iscsi with a path",
       "POST",
       Pools(),
       R"({"name":"san","kind":"iscsi","path":"/srv/x","portal":"192.0.2.1","target":"iqn.2024-01.com.example:disk"})",
       400,
       "storage_pools[2].path: ",
       {}},
      {"missing directory",
       "POST",
       Pools(),
       fmt::format(R"({{"name":"later","path":"{}"}})", dir.Path("later")),
       409,
       fmt::format("{} does not exist", dir.Path("later")),
       {}},
      {"kind in a patch",
       "PATCH",
       Pools("/tapes"),
       R"({"kind":"iscsi"})",
       400,
       "unknown field",
       {}},
      {"same path",
       "PATCH",
       Pools("/tapes"),
       fmt::format(R"({{"path":"{}","create_directory":true}})", tapes),
       200,
       tapes,
       {"update-storage-pool success: tapes"}},
      {"new path",
       "PATCH",
       Pools("/tapes"),
       fmt::format(R"({{"path":"{}/"}})", dir.Path("tapes-kept")),
       200,
       dir.Path("tapes-kept"),
       {"update-storage-pool success: tapes"}},
      {"unknown pool",
       "PATCH",
       Pools("/none"),
       R"({"path":"/srv"})",
       404,
       "not found: Node node1 has no pool named \"none\"",
       {}},
      {"used",
       "DELETE",
       Pools("/default"),
       "",
       400,
       "name: pool \"default\" holds volumes of linux1; detach them first",
       {}},
      {"unused",
       "DELETE",
       Pools("/tapes"),
       "",
       204,
       "",
       {"delete-storage-pool success: tapes on node1 (files kept)"}},
      {"gone", "DELETE", Pools("/tapes"), "", 404, "", {}},
  };
  for (const Step& step : steps) {
    // The same path again must not touch the directory: without it, the patch still passes.
    if (step.what == "same path") std::filesystem::remove(tapes);
    const CurlReply reply = curl.Call(step.method, step.path, step.body);
    EXPECT_EQ(reply.status, step.status) << step.what << ": " << reply.body;
    if (step.status == 201 || step.status == 200) {
      // The expected path has lost its trailing slashes: "tapes///" comes back as "tapes".
      EXPECT_EQ(reply.Json()["path"], step.outcome) << step.what;
      EXPECT_EQ(reply.Json()["kind"], "dir") << step.what;
    } else if (!step.outcome.empty()) {
      // The outcome may be the start of Problem() or any part of the message, so
      // "storage_pools[2].path: " is enough. Steps with an empty outcome do not get here, which
      // matters for the 204 reply: it has no body for Json() to parse.
      EXPECT_TRUE(reply.Problem().starts_with(step.outcome) ||
                  reply.Json()["message"].get<std::string>().find(step.outcome) !=
                      std::string::npos)
          << step.what << ": " << reply.body;
    }
    // Reading the records at every step ties them to this one request; an empty list means it
    // wrote none about a pool.
    EXPECT_EQ(NewAudit(), step.audit) << step.what;
    if (step.what == "trailing slashes") {
      EXPECT_TRUE(std::filesystem::is_directory(tapes));
    } else if (step.what == "a duplicate") {
      EXPECT_FALSE(FileExists(dir.Path("dup")));
    } else if (step.what == "same path") {
      // The patch also sent create_directory, so the missing directory shows that an unchanged
      // path creates nothing.
      EXPECT_FALSE(FileExists(tapes));
    }
  }
  EXPECT_EQ(Must(ReadFile(dir.Path("tapes-kept/keep.aws"))), "tape");
  const CurlReply listed = curl.Call("GET", Pools());
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.Json()["storage_pools"].size(), 1);
  EXPECT_EQ(listed.Json()["storage_pools"][0]["name"], "default");
}

// The local Node refuses a missing directory with 409 in the table above. For a remote Node the
// path is stored as given, and nothing is made at it on this machine.
TEST_F(PoolAPITest, DirectoryPoolOfARemoteNodeIsStoredUnprepared) {
  domain::Node remote{.ID = "qnod-00000000000000aa",
                      .Name = "remote1",
                      .Kind = domain::kNodeRemote,
                      .Host = "remote1.example",
                      .ManagementAddress = "192.0.2.10",
                      .ManagementPort = 8676,
                      .TotalVCPUCapacity = 4,
                      .TotalMemoryBytes = domain::kGiB};
  Must(stores.nodes.PutNode(ctx, remote));
  NewAudit();
  const std::string path = dir.Path("remote-only");
  const CurlReply created =
      curl.Call("POST", Pools("", remote.ID), fmt::format(R"({{"name":"far","path":"{}"}})", path));
  EXPECT_EQ(created.status, 201) << created.body;
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(StoredPool("far", remote.ID).Path, path);
  EXPECT_THAT(NewAudit(), ElementsAre("create-storage-pool success: dir far on remote1"));
  EXPECT_EQ(curl.Call("GET", Pools("", "qnod-00000000000000bb")).status, 404);
}

// An empty password removes the secret, although the pool keeps its user; any other edit keeps
// it, and no reply shows it.
TEST_F(PoolAPITest, EmptyPasswordRemovesTheCHAPSecret) {
  const CurlReply created = curl.Call(
      "POST", Pools(),
      R"({"name":"san","kind":"iscsi","portal":"192.0.2.1","target":"iqn.2024-01.com.example:disk","user":"ann","password":"secret"})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.Json()["has_password"], true);
  EXPECT_FALSE(created.Json().contains("password"));

  // All steps patch one pool in turn: a new portal and a null password keep "secret", the empty
  // string clears it, a new user does not bring it back, and "again" sets another.
  const struct {
    std::string patch;
    bool has_password;
    std::string stored;
  } steps[] = {
      {R"({"portal":"192.0.2.2"})", true, "secret"},
      {R"({"password":null})", true, "secret"},
      {R"({"password":""})", false, ""},
      {R"({"user":"bob"})", false, ""},
      {R"({"password":"again"})", true, "again"},
  };
  for (const auto& step : steps) {
    const CurlReply patched = curl.Call("PATCH", Pools("/san"), step.patch);
    ASSERT_EQ(patched.status, 200) << step.patch << ": " << patched.body;
    // A reply without has_password counts as false.
    EXPECT_EQ(patched.Json().value("has_password", false), step.has_password) << step.patch;
    EXPECT_FALSE(patched.Json().contains("password"));
    EXPECT_EQ(StoredPool("san").Password, step.stored) << step.patch;
  }
}

}  // namespace
}  // namespace tormel::api
