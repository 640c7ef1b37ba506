// Reading, editing, copying and deleting stored Execution Spaces through the API.

#include "internal/store/role_store.h"
#include "test/api/execution_space_fixture.h"

namespace tormel::api {
namespace {

using test::Must;

// The names recur as the subjects of the grants in SignedIn and as the users given to CallAs, so a
// rename has to reach all three places.
const std::vector<accounts::Account> kAccounts = {
    {"rita", "1001", {"rita"}}, {"olga", "1002", {"olga"}}, {"wes", "1003", {"wes"}}};

// With sign-in required: rita reads everything, olga reads everything and operates "one",
// wes operates all.
class SignedIn : public ExecutionSpaceAPI {
 protected:
  // The settings come before RestartServer so that the server answering the tests runs with them,
  // and the grants go straight into the store, not through the API. wes gets no auditor role, yet
  // the tests expect him to read both Execution Spaces, so the operator role has to include
  // reading.
  SignedIn() {
    api_config.RequireAuth = true;
    api_config.Accounts = [] { return Result<std::vector<accounts::Account>>(kAccounts); };
    RestartServer();
    const store::RoleStore roles(*database);
    Must(roles.Grant(ctx, "root", {"rita", rbac::kRoleAuditor, {.Everything = true}}));
    Must(roles.Grant(ctx, "root", {"olga", rbac::kRoleAuditor, {.Everything = true}}));
    Must(roles.Grant(ctx, "root", {"olga", rbac::kRoleOperator, {.ExecutionSpaces = {"one"}}}));
    Must(roles.Grant(ctx, "root", {"wes", rbac::kRoleOperator, {.Everything = true}}));
    // Stored writes each definition once without secrets and Put writes it again under the same id
    // with them. Each secret carries the id of its owner, as in "pw-one", so a reply that mixed up
    // two definitions would show.
    for (const auto& [id, number] : {std::pair{"one", 1}, {"two", 2}}) {
      domain::ExecutionSpace space = Stored(id, number);
      space.GuestInit = {.Enabled = true, .User = "linux", .Password = std::string("pw-") + id,
                         .SSHPrivateKey = std::string("key-") + id};
      Put(space);
    }
  }

  // "<id>:<password>:<ssh_private_key>" of each definition in a reply.
  static std::vector<std::string> Secrets(const json::Value& spaces) {
    std::vector<std::string> seen;
    for (const json::Value& space : spaces) {
      const json::Value& init = space["guest_init"];
      // A secret missing from the reply reads as an empty string, so a definition with both
      // secrets hidden comes out as "one::".
      seen.push_back(space["id"].get<std::string>() + ":" + init.value("password", "") + ":" +
                     init.value("ssh_private_key", ""));
    }
    return seen;
  }
};

TEST_F(SignedIn, ReadsShowSecretsOnlyToThoseWhoMayChangeTheExecutionSpace) {
  struct Case {
    std::string user;
    std::vector<std::string> listed;
  };
  // olga is the telling case: one reply has to show her the secrets of "one" and hide those of
  // "two", so hiding is decided per definition and not per request. The vectors are compared in
  // order, so the listing must return "one" before "two".
  const Case cases[] = {
      {"rita", {"one::", "two::"}},
      {"olga", {"one:pw-one:key-one", "two::"}},
      {"wes", {"one:pw-one:key-one", "two:pw-two:key-two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const http::Recorder list =
        CallAs(c.user, "GET", "/api/v1/nodes/" + node.ID + "/execution-spaces");
    ASSERT_EQ(list.status(), 200) << list.body();
    EXPECT_EQ(Secrets(Parse(list)["execution_spaces"]), c.listed);
    for (const std::string id : {"one", "two"}) {
      const http::Recorder got = CallAs(c.user, "GET", "/api/v1/execution-spaces/" + id);
      ASSERT_EQ(got.status(), 200) << got.body();
      const json::Value status = Parse(got);
      EXPECT_EQ(status["runtime"]["observed_state"].get<std::string>(), "inactive");
      const std::string expected = id == "one" ? c.listed[0] : c.listed[1];
      // The single definition is wrapped in an array so that Secrets can read it like a listing.
      // Reading one definition must hide exactly what the listing hides.
      EXPECT_EQ(Secrets(json::Value::array({status["execution_space"]})),
                std::vector<std::string>{expected});
    }
  }
  // What was hidden is still stored.
  EXPECT_EQ(Definition("one").GuestInit.Password, "pw-one");
}

TEST_F(SignedIn, DeletingVolumesAsWellNeedsStorageWriteOverEverything) {
  // The file gives the refusal something to lose: its survival below shows that nothing was
  // removed before the permission was checked.
  dir.Write("pool/one.ckd", "");
  // olga operates "one" and may delete it, as the second request shows; it is the volumes
  // parameter alone that makes this request ask for more.
  const http::Recorder refused =
      CallAs("olga", "DELETE", "/api/v1/execution-spaces/one?volumes=dasd0");
  ASSERT_EQ(refused.status(), 403) << refused.body();
  EXPECT_EQ(Parse(refused)["message"].get<std::string>(),
            "deleting the volumes as well needs storage:write");
  EXPECT_EQ(Definition("one").ID, "one");
  EXPECT_TRUE(PoolHas("one.ckd"));

  // Without volumes the Execution Space alone is hers to delete.
  EXPECT_EQ(CallAs("olga", "DELETE", "/api/v1/execution-spaces/one").status(), 204);
  EXPECT_TRUE(PoolHas("one.ckd"));
}

TEST_F(SignedIn, CloningNeedsWriteOverAllExecutionSpaces) {
  // Operating "one" covers changes to "one", but a clone is a new Execution Space outside that
  // grant, so the request is forbidden even though its source is hers.
  const http::Recorder refused =
      CallAs("olga", "POST", "/api/v1/execution-spaces/one/clone", R"({"name":"copy"})");
  ASSERT_EQ(refused.status(), 403) << refused.body();
  EXPECT_EQ(Parse(refused)["code"].get<std::string>(), "forbidden");
  // The two are those the fixture's constructor stored; a third would mean the refusal came after
  // the copy was written.
  EXPECT_EQ(Must(stores.definitions.ListExecutionSpaces(ctx, node.ID)).size(), 2u);
}

TEST_F(ExecutionSpaceAPI, ListsAnEmptyNodeAsAnEmptyArray) {
  // The second id belongs to no stored Node. Listing answers it with 200 and an empty array,
  // unlike the suggested and validate routes, which answer 404 for the same id.
  for (const std::string& id : {node.ID, std::string("qnod-nobody")}) {
    const http::Recorder list = Call("GET", "/api/v1/nodes/" + id + "/execution-spaces");
    ASSERT_EQ(list.status(), 200) << list.body();
    // The raw text is compared, trailing newline included, so that a null or a left-out member
    // cannot pass for an empty array.
    EXPECT_EQ(list.body(), "{\"execution_spaces\":[]}\n");
  }
}

TEST_F(ExecutionSpaceAPI, UpdateKeepsWhatTheStoreOwnsAndEachAdaptersAddress) {
  domain::ExecutionSpace one = Stored("one", 1);
  json::Value body = json::ToValue(one);
  // The body contradicts the stored id, Node and desired state. The update must succeed and ignore
  // all three, taking the id from the path, rather than refuse the request.
  body["id"] = "other";
  body["node_id"] = "qnod-elsewhere";
  body["desired_state"] = "active";
  body["description"] = "edited";
  // An existing adapter sent with a blank address keeps its stored one, while the adapter added
  // next has none to keep and must be given a new one.
  body["networks"][0]["mac"] = "";
  body["networks"].push_back(json::ToValue(domain::NetworkAssignment{
      .ID = "osa1", .Name = "lab", .Scope = domain::kScopeInternal, .Network = "lab",
      .DevNo = "fe.0.0700", .Adapter = domain::kAdapterOSA}));

  const http::Recorder reply = Call("PUT", "/api/v1/execution-spaces/one", body.dump());
  ASSERT_EQ(reply.status(), 200) << reply.body();
  const domain::ExecutionSpace stored = Definition("one");
  EXPECT_EQ(Parse(reply).dump(), json::ToValue(stored).dump());
  EXPECT_EQ(stored.NodeID, node.ID);
  EXPECT_EQ(stored.DesiredState, domain::kDesiredInactive);
  EXPECT_EQ(stored.Description, "edited");
  EXPECT_EQ(stored.Networks[0].MAC, "02:00:00:00:00:01");
  // Six pairs of hex digits and five colons make 17 characters. The address is generated, so only
  // its length and its difference from the first adapter's can be checked.
  EXPECT_EQ(stored.Networks[1].MAC.size(), 17u);
  EXPECT_NE(stored.Networks[1].MAC, stored.Networks[0].MAC);
  EXPECT_FALSE(stores.definitions.GetExecutionSpace(ctx, "other").ok());
  // Exactly one entry is expected: Stored writes to the store directly and leaves no trace in the
  // audit trail.
  EXPECT_EQ(AuditTrail("one"), std::vector<std::string>{"update-execution-space success: one"});
}

TEST_F(ExecutionSpaceAPI, UpdateRefusals) {
  Stored("one", 1);
  domain::ExecutionSpace locked = Stored("two", 2);
  Must(stores.definitions.SetLock(ctx, "two", {.Reason = "backup", .Holder = "nightly"}));
  json::Value with_volumes = json::ToValue(Definition("one"));
  with_volumes["volumes"] = json::Value::object();
  json::Value shared = json::ToValue(Definition("one"));
  // Stored gave "two" the volume two.ckd as its own writable one, so this body would have two
  // definitions writing to the same file.
  shared["devices"][0]["volume"] = "two.ckd";

  struct Case {
    std::string name, id, body;
    int status;
    std::string code;
  };
  // The bodies pin the order of the checks. Unparsable text sent to the locked "two" still gives
  // 409, so the lock is looked at before the body is parsed, and "{}" sent to the absent "three"
  // gives 404, not a complaint about its missing fields.
  const Case cases[] = {
      {"volumes belong to creation", "one", with_volumes.dump(), 400, "malformed"},
      {"a locked one, whatever the body", "two", "{not json", 409, "locked"},
      {"an absent one", "three", "{}", 404, "not_found"},
      {"another's writable volume", "one", shared.dump(), 400, "invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const http::Recorder reply = Call("PUT", "/api/v1/execution-spaces/" + c.id, c.body);
    ASSERT_EQ(reply.status(), c.status) << reply.body();
    EXPECT_EQ(Parse(reply)["code"].get<std::string>(), c.code);
  }
  EXPECT_EQ(Definition("one").Devices[0].Volume, "one.ckd");
  EXPECT_TRUE(AuditTrail("one").empty());

  // Nor is a locked one deleted.
  const http::Recorder deleted = Call("DELETE", "/api/v1/execution-spaces/two");
  ASSERT_EQ(deleted.status(), 409) << deleted.body();
  EXPECT_EQ(Parse(deleted)["code"].get<std::string>(), "locked");
  EXPECT_THAT(Parse(deleted)["message"].get<std::string>(), HasSubstr("cannot delete it"));
  EXPECT_EQ(Definition("two").ID, "two");
}

TEST_F(ExecutionSpaceAPI, DeleteTakesTheNamedVolumesWithIt) {
  struct Case {
    std::string name, query;
    int status;
    std::string code;
    bool definition_stays;
    std::vector<std::string> files_left;  // Of one.ckd, one.fba and shared.fba.
  };
  // The first query decodes to " dasd0, ,dasd1 ": the parts are trimmed and the blank one dropped,
  // leaving dasd0 and dasd1. An unknown device or one without a volume refuses the whole request,
  // so one.ckd stays although dasd0 was named first. A volume in use elsewhere does not: the
  // definition and one.ckd go, shared.fba is kept, and one.fba stays because dasd1 was not named.
  const Case cases[] = {
      {"both volumes, blanks and an empty part", "?volumes=%20dasd0,%20,dasd1%20", 204, "", false,
       {"shared.fba"}},
      {"no volumes", "?volumes=%20", 204, "", false, {"one.ckd", "one.fba", "shared.fba"}},
      {"an unknown device", "?volumes=dasd0,nope", 404, "not_found", true,
       {"one.ckd", "one.fba", "shared.fba"}},
      {"a device without a volume", "?volumes=dasd0,prt", 409, "conflict", true,
       {"one.ckd", "one.fba", "shared.fba"}},
      {"a volume another definition uses", "?volumes=dasd0,dasd2", 200, "volumes_kept", false,
       {"one.fba", "shared.fba"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a Node of its own, since a successful deletion would leave the next case
    // without its definition and files.
    SpaceNode t;
    domain::ExecutionSpace one = t.Stored("one", 1);
    one.Devices.push_back({.ID = "dasd1", .Kind = domain::kDeviceFBA, .Pool = "default",
                           .Volume = "one.fba", .Format = domain::kFormatRaw,
                           .DevNo = "fe.0.0180"});
    one.Devices.push_back({.ID = "dasd2", .Kind = domain::kDeviceFBA, .Pool = "default",
                           .Volume = "shared.fba", .Format = domain::kFormatRaw,
                           .ReadOnly = true, .DevNo = "fe.0.0181"});
    one.Devices.push_back({.ID = "prt", .Kind = domain::kDeviceVirtioCDROM, .DevNo = "fe.0.0182"});
    t.Put(one);
    // The second user of shared.fba is what keeps that file from being deleted. Both definitions
    // attach it read-only.
    domain::ExecutionSpace two = t.Stored("two", 2);
    two.Devices[0].Volume = "shared.fba";
    two.Devices[0].ReadOnly = true;
    t.Put(two);
    for (const char* file : {"one.ckd", "one.fba", "shared.fba"}) t.dir.Write(std::string("pool/") + file, "");

    const http::Recorder reply = t.Call("DELETE", "/api/v1/execution-spaces/one" + c.query);
    ASSERT_EQ(reply.status(), c.status) << reply.body();
    if (c.status == 204) {
      EXPECT_EQ(reply.body(), "");
    } else {
      EXPECT_EQ(Parse(reply)["code"].get<std::string>(), c.code);
    }
    EXPECT_EQ(t.stores.definitions.GetExecutionSpace(t.ctx, "one").ok(), c.definition_stays);
    std::vector<std::string> left;
    for (const char* file : {"one.ckd", "one.fba", "shared.fba"}) {
      if (t.PoolHas(file)) left.push_back(file);
    }
    EXPECT_EQ(left, c.files_left);
    const std::vector<std::string> trail = t.AuditTrail("one");
    // The entry has nothing after "success: ", so the match is on the whole text, trailing blank
    // included. A kept volume still counts as a successful deletion of the definition.
    EXPECT_EQ(std::ranges::count(trail, "delete-execution-space success: "),
              c.definition_stays ? 0 : 1);
  }
}

TEST_F(ExecutionSpaceAPI, KeptVolumesAreNamedWithTheirReasons) {
  domain::ExecutionSpace one = Stored("one", 1);
  domain::ExecutionSpace two = Stored("two", 2);
  // "one" writes this volume and "two" only reads it; a reader is enough to keep the file.
  two.Devices[0].Volume = "one.ckd";
  two.Devices[0].ReadOnly = true;
  Put(two);
  dir.Write("pool/one.ckd", "");
  const http::Recorder reply = Call("DELETE", "/api/v1/execution-spaces/one?volumes=dasd0");
  ASSERT_EQ(reply.status(), 200) << reply.body();
  EXPECT_EQ(Parse(reply)["message"].get<std::string>(),
            "the Execution Space was deleted; these volumes were not: default/one.ckd: the volume is "
            "attached to an Execution Space: two; detach it from them first");
  EXPECT_THAT(log.text(), HasSubstr("level=ERROR msg=\"deleting a volume with its Execution Space\""));
}

TEST_F(ExecutionSpaceAPI, CloneNeedsAVolumeForEveryWritableDevice) {
  domain::ExecutionSpace one = Stored("one", 1);
  one.Description = "the first";
  // The CD is read-only, so the clone may share setup.iso; the refusal below therefore names
  // devices[0] alone. It is also the one-time boot device, which the clone must not inherit.
  one.Devices.push_back({.ID = "cd0", .Kind = domain::kDeviceVirtioCDROM, .Pool = "default",
                         .Volume = "setup.iso", .Format = domain::kFormatRaw, .ReadOnly = true,
                         .DevNo = "fe.0.0200"});
  one.SystemLoad.BootOnce = "cd0";
  Must(stores.definitions.PutExecutionSpace(ctx, one));
  // The lock on the source does not stop it from being cloned, and the clone must start without a
  // lock.
  Must(stores.definitions.SetLock(ctx, "one", {.Reason = "backup", .Holder = "nightly"}));

  const http::Recorder refused =
      Call("POST", "/api/v1/execution-spaces/one/clone", R"({"name":"copy"})");
  ASSERT_EQ(refused.status(), 400) << refused.body();
  EXPECT_EQ(Parse(refused)["problems"].dump(),
            R"([{"field":"devices[0].volume","message":"say which volume dasd0 gets: a new one, or one nobody else writes"}])");

  // The padded name has to come back trimmed as "copy". The request gives no size for the new
  // volume, yet the file must have one, which is checked below.
  const http::Recorder made = Call(
      "POST", "/api/v1/execution-spaces/one/clone",
      R"({"name":"  copy ","volumes":{"dasd0":{"pool":"default","volume":"copy.ckd","create":true}}})");
  ASSERT_EQ(made.status(), 201) << made.body();
  const json::Value copy = Parse(made);
  const std::string id = copy["id"].get<std::string>();
  EXPECT_TRUE(id.starts_with("part-"));
  EXPECT_EQ(copy["name"].get<std::string>(), "copy");
  EXPECT_EQ(copy["description"].get<std::string>(), "the first");
  // "one" holds number 1, so the clone is given 2.
  EXPECT_EQ(copy["execution_space_id"].get<int>(), 2);
  EXPECT_FALSE(copy.contains("lock"));
  EXPECT_FALSE(copy["system_load"].contains("boot_once"));
  EXPECT_NE(copy["networks"][0]["mac"].get<std::string>(), "02:00:00:00:00:01");
  EXPECT_EQ(SizeOf("copy.ckd"), int64_t(domain::VolumeFileBytes(10)));
  EXPECT_EQ(AuditTrail(id), std::vector<std::string>{"create-execution-space success: copy, "
                                                     "cloned from one, 1 volume(s) created"});
}

TEST_F(ExecutionSpaceAPI, DefaultsSuggestionsAndPreviews) {
  const json::Value empty =
      Parse(Call("GET", "/api/v1/nodes/" + node.ID + "/execution-space-defaults"));
  EXPECT_EQ(empty["devno"]["eckd"].get<std::string>(), "fe.0.0100");
  EXPECT_EQ(empty["devno"]["osa"].get<std::string>(), "fe.0.0600");
  EXPECT_EQ(empty["device_id"].get<std::string>(), "dasd0");
  EXPECT_EQ(empty["network_id"].get<std::string>(), "nic0");
  // A 3390 cylinder has 15 tracks of 56664 bytes, 849960 bytes in all, and 10017 of them make
  // 8514049320.
  EXPECT_EQ(empty["volumes"][2].dump(),
            R"({"name":"3390-9","cylinders":10017,"bytes":8514049320})");
  EXPECT_EQ(empty["osa_channel_count"].get<int>(), 3);

  Stored("one", 1);
  Stored("two", 2);
  const json::Value of_one = Parse(Call("GET", "/api/v1/execution-spaces/one/defaults"));
  // The suggestions follow what "one" already uses: its disk moves the next device number from
  // 0100 to 0101, and its adapter takes three channels, so the next one starts at 0600 + 3 = 0603.
  // "two" has the same devices and does not push the numbers further.
  EXPECT_EQ(of_one["devno"]["eckd"].get<std::string>(), "fe.0.0101");
  EXPECT_EQ(of_one["devno"]["osa"].get<std::string>(), "fe.0.0603");
  EXPECT_EQ(of_one["device_id"].get<std::string>(), "dasd1");
  EXPECT_EQ(Call("GET", "/api/v1/execution-spaces/three/defaults").status(), 404);

  const http::Recorder suggested =
      Call("GET", "/api/v1/nodes/" + node.ID + "/execution-spaces/suggested");
  ASSERT_EQ(suggested.status(), 200) << suggested.body();
  // Numbers 1 and 2 are taken on this Node, so 3 is the first free one.
  EXPECT_EQ(Parse(suggested)["execution_space_id"].get<int>(), 3);
  EXPECT_EQ(Call("GET", "/api/v1/nodes/qnod-nobody/execution-spaces/suggested").status(), 404);

  const http::Recorder preview = Call("GET", "/api/v1/execution-spaces/one/command-line");
  ASSERT_EQ(preview.status(), 200) << preview.body();
  EXPECT_THAT(Parse(preview)["argv"].dump(), HasSubstr("execution-space-name=one"));
}

TEST_F(ExecutionSpaceAPI, ValidationStoresAndClaimsNothing) {
  const std::string validate = "/api/v1/nodes/" + node.ID + "/execution-spaces/validate";
  json::Value body = Body("trial");
  body["id"] = "trial";
  body["execution_space_id"] = 5;  // Nothing is settled here.
  // Asking for a new volume makes the check meaningful: validation accepts the request but must
  // neither create trial.ckd nor store "trial".
  body["volumes"]["dasd0"] = {{"pool", "default"}, {"volume", "trial.ckd"}, {"create", true}};
  const http::Recorder valid = Call("POST", validate, body.dump());
  ASSERT_EQ(valid.status(), 200) << valid.body();
  const json::Value answer = Parse(valid);
  EXPECT_TRUE(answer["valid"].get<bool>());
  EXPECT_THAT(answer["command_line"].dump(), HasSubstr("execution-space-name=trial"));
  EXPECT_FALSE(PoolHas("trial.ckd"));
  EXPECT_FALSE(stores.definitions.GetExecutionSpace(ctx, "trial").ok());

  // Only this field changes from the body just accepted, so the refusal can come from nothing
  // else. An invalid definition is answered with 400, not with 200 and a false "valid".
  body["vcpus"] = 0;
  const http::Recorder invalid = Call("POST", validate, body.dump());
  EXPECT_EQ(invalid.status(), 400) << invalid.body();
  EXPECT_EQ(Parse(invalid)["code"].get<std::string>(), "invalid");
  // The body is still the invalid one, so 404 shows that the Node is looked up before the
  // definition is judged.
  EXPECT_EQ(Call("POST", "/api/v1/nodes/qnod-nobody/execution-spaces/validate", body.dump())
                .status(),
            404);
}

}  // namespace
}  // namespace tormel::api
