// Creating Execution Spaces through the API: what is settled, made, refused and audited.

#include <sys/stat.h>

#include <functional>

#include "internal/api/execution_space_new.h"
#include "pkg/extension/registry.h"
#include "test/api/execution_space_fixture.h"

namespace tormel::api {
namespace {

using test::Must;

// The volume is named after the device, "dasd1.fba" for "dasd1", unless the request's "volumes"
// entry for that device chooses another one.
json::Value FBADevice(const std::string& id, const std::string& devno) {
  return json::ToValue(domain::DeviceAssignment{
      .ID = id,
      .Name = id,
      .Kind = domain::kDeviceFBA,
      .Pool = "default",
      .Volume = id + ".fba",
      .Format = domain::kFormatRaw,
      .DevNo = devno});
}

// One entry of the request's "volumes" object, which is keyed by device id. A size of 0 stands for
// a request that names none.
json::Value Choice(const std::string& volume, bool create, uint64_t size = 0) {
  return json::ToValue(DeployVolume{
      .Pool = "default", .Volume = volume, .Create = create, .SizeBytes = size});
}

// One request and its outcome. `arrange` prepares the Node and edits a body that is valid as it
// stands, so that each refusal comes from the one thing the case changes; `check` sees the parsed
// reply and the same Node.
struct CreateCase {
  std::string name;
  std::function<void(SpaceNode&, json::Value&)> arrange;
  int status;
  // Of the reply, and of the Node afterwards.
  std::function<void(SpaceNode&, const json::Value&)> check;
};

// A reply without problems yields its whole text instead of a failed lookup, so the mismatch in
// the test's output shows what the server did answer.
std::string FirstProblem(const json::Value& reply) {
  if (!reply.contains("problems")) return "no problems in " + reply.dump();
  const json::Value& problem = reply["problems"][0];
  return problem["field"].get<std::string>() + ": " + problem["message"].get<std::string>();
}

TEST(ExecutionSpaceCreation, SettlesRefusesAndMakesVolumes) {
  const CreateCase cases[] = {
      {"the lowest free number",
       [](SpaceNode& t, json::Value&) {
         // Numbers 1, 2 and 4 are taken. The gap at 3 has to be filled, which an implementation
         // that adds one to the highest number would miss by answering 5.
         t.Stored("one", 1);
         t.Stored("two", 2);
         t.Stored("four", 4);
       },
       201,
       [](SpaceNode&, const json::Value& reply) {
         EXPECT_EQ(reply["execution_space_id"].get<int>(), 3);
         EXPECT_TRUE(reply["id"].get<std::string>().starts_with("part-"));
         // Six pairs of hex digits and five separators make 17 characters, so an empty or
         // shortened address fails here.
         EXPECT_EQ(reply["desired_state"].get<std::string>(), "inactive");
         // Every adapter has an address from now on.
         EXPECT_EQ(reply["networks"][0]["mac"].get<std::string>().size(), 17u);
       }},
      {"a two-letter id", [](SpaceNode&, json::Value& body) { body["id"] = "ab"; }, 400,
       [](SpaceNode&, const json::Value& reply) {
         EXPECT_EQ(FirstProblem(reply),
                   "id: must be a lowercase identifier of 3 to 63 letters, digits and hyphens");
       }},
      {"an id in use",
       [](SpaceNode& t, json::Value& body) {
         t.Stored("taken", 1);
         body["id"] = "taken";
       },
       409,
       [](SpaceNode&, const json::Value& reply) {
         EXPECT_EQ(reply["code"].get<std::string>(), "conflict");
         EXPECT_EQ(reply["message"].get<std::string>(), "conflict: taken already exists");
       }},
      {"kvm is left to the engine", [](SpaceNode&, json::Value& body) { body["accelerator"] = "kvm"; },
       201,
       [](SpaceNode&, const json::Value& reply) {
         // The request is accepted, but the choice is not kept: an empty accelerator is what
         // leaves the decision to the engine.
         EXPECT_EQ(reply["accelerator"].get<std::string>(), "");
       }},
      {"tcg stays", [](SpaceNode&, json::Value& body) { body["accelerator"] = "tcg"; }, 201,
       [](SpaceNode&, const json::Value& reply) {
         EXPECT_EQ(reply["accelerator"].get<std::string>(), "tcg");
       }},
      {"an fba volume without a size",
       [](SpaceNode&, json::Value& body) {
         body["devices"].push_back(FBADevice("dasd1", "fe.0.0180"));
         // No size is passed, so the entry asks for a new volume of 0 bytes.
         body["volumes"]["dasd1"] = Choice("data.fba", true);
       },
       400,
       [](SpaceNode& t, const json::Value& reply) {
         // The index is 1 because the body already has a device of its own at 0 and the case
         // appends to it.
         EXPECT_EQ(FirstProblem(reply), "devices[1].volume: say how large to make the volume");
         EXPECT_FALSE(t.PoolHas("data.fba"));
       }},
      {"an fba volume named .img",
       [](SpaceNode&, json::Value& body) {
         body["devices"].push_back(FBADevice("dasd1", "fe.0.0180"));
         // The size of 1 MiB is acceptable, which leaves the name's ending as the only ground for
         // refusal.
         body["volumes"]["dasd1"] = Choice("data.img", true, 1 << 20);
       },
       400,
       [](SpaceNode&, const json::Value& reply) {
         EXPECT_EQ(FirstProblem(reply),
                   "devices[1].volume: a volume created for a fba device is named .fba or .raw");
       }},
      {"a cd-rom is not made",
       [](SpaceNode&, json::Value& body) {
         body["devices"].push_back(json::ToValue(domain::DeviceAssignment{
             .ID = "cd0", .Kind = domain::kDeviceVirtioCDROM, .Pool = "default",
             .DevNo = "fe.0.0200"}));
         // The medium is asked for with "create" set; the same device would be acceptable with a
         // volume that exists.
         body["volumes"]["cd0"] = Choice("medium.iso", true);
       },
       400,
       [](SpaceNode&, const json::Value& reply) {
         EXPECT_EQ(FirstProblem(reply),
                   "devices[1].volume: a virtio-cdrom device takes an existing volume");
       }},
      {"a size rounded up to whole host blocks",
       [](SpaceNode&, json::Value& body) {
         body["devices"].push_back(FBADevice("dasd1", "fe.0.0180"));
         // The extra 5000 bytes need two blocks of 4096, so 1048576 + 5000 = 1053576 is rounded up
         // to 1048576 + 8192 = 1056768.
         body["volumes"]["dasd1"] = Choice("data.fba", true, (1 << 20) + 5000);
       },
       201,
       [](SpaceNode& t, const json::Value& reply) {
         EXPECT_EQ(reply["devices"][1]["volume"].get<std::string>(), "data.fba");
         EXPECT_EQ(t.SizeOf("data.fba"), (1 << 20) + 8192);
         const struct stat file = Must(StatFile(t.dir.Path("pool/data.fba")));
         // st_blocks counts units of 512 bytes whatever the file system's block size is. Less
         // allocated than the file's length means that it has holes, so making a large volume does
         // not fill the host's disk.
         EXPECT_LT(file.st_blocks * 512, file.st_size) << "not sparse";
       }},
      {"a size below the least a volume holds",
       [](SpaceNode&, json::Value& body) {
         body["devices"].push_back(FBADevice("dasd1", "fe.0.0180"));
         // 5000 bytes would round up to 8192, still far below the least size of 1048576. The
         // request is well formed, so the answer is a conflict and not a list of problems, and
         // neither a file nor a definition may remain.
         body["volumes"]["dasd1"] = Choice("data.fba", true, 5000);
       },
       409,
       [](SpaceNode& t, const json::Value& reply) {
         EXPECT_THAT(reply["message"].get<std::string>(), HasSubstr("at least 1048576 bytes"));
         EXPECT_FALSE(t.PoolHas("data.fba"));
         EXPECT_TRUE(Must(t.stores.definitions.ListExecutionSpaces(t.ctx, t.node.ID)).empty());
       }},
      {"a 3270 port that another Execution Space listens on",
       [](SpaceNode& t, json::Value& body) {
         domain::ExecutionSpace other = t.Stored("other", 1);
         // The other definition listens on all interfaces, which includes 127.0.0.1. The two
         // addresses differ as text, yet port 3270 is taken for the new console and it moves on to
         // 3271.
         other.Consoles = {{.ID = "tn0", .Kind = domain::kConsole3270, .DevNo = "fe.0.0009",
                            .Listen = {.Address = "0.0.0.0", .Port = 3270, .AllInterfaces = true}}};
         t.Put(other);
         body["consoles"] = json::Value::array({json::ToValue(domain::ConsoleDevice{
             .ID = "tn0", .Kind = domain::kConsole3270, .DevNo = "fe.0.0009",
             .Listen = {.Address = "127.0.0.1", .Port = 3270}})});
       },
       201,
       [](SpaceNode&, const json::Value& reply) {
         EXPECT_EQ(reply["consoles"][0]["listen"]["port"].get<int>(), 3271);
       }},
      {"a Node that lists no capabilities takes what it may lack",
       [](SpaceNode&, json::Value& body) {
         // An empty list of capabilities means that nothing is known of the Node, not that it
         // offers nothing, so the FBA device passes here. The next case lists some, and then
         // whatever is absent from the list is refused.
         body["devices"].push_back(FBADevice("dasd1", "fe.0.0180"));
       },
       201, [](SpaceNode&, const json::Value&) {}},
      {"a Node without FBA and OSA",
       [](SpaceNode& t, json::Value& body) {
         // ECKD volumes and 3270 consoles stay on offer, so the only things missing are the FBA
         // device added below and the OSA adapter that the body brings along.
         t.node.Facts.Capabilities = {"storage:eckd", "console:tn3270"};
         Must(t.stores.nodes.PutNodeFacts(t.ctx, t.node.ID, t.node.Facts));
         body["devices"].push_back(FBADevice("dasd1", "fe.0.0180"));
       },
       400,
       [](SpaceNode& t, const json::Value& reply) {
         // The whole array is compared as text, which pins the number and the order of the
         // problems too: devices come before networks, and one refusal names both.
         EXPECT_EQ(reply["problems"].dump(),
                   json::Value::array({{{"field", "devices[1].kind"},
                                        {"message", "Node node1 does not offer FBA volumes"}},
                                       {{"field", "networks[0].adapter"},
                                        {"message", "Node node1 does not offer OSA adapters"}}})
                       .dump());
         // The request names no id, so the test can't know the audit subject beforehand. It takes
         // the subject from the one record it asks for and then reads that subject's trail, where
         // the refusal must be the only entry.
         const std::vector<std::string> trail = t.AuditTrail(
             Must(t.stores.audit.ListAudit(t.ctx, "", 1)).at(0).SubjectID);
         ASSERT_EQ(trail.size(), 1u);
         EXPECT_THAT(trail[0], testing::StartsWith("create-execution-space refused: new: "));
       }},
      {"an installation medium beside devices at 0200 and 0201",
       [](SpaceNode&, json::Value& body) {
         // Both devices sit where the medium would otherwise go, so it has to pass over 0200 and
         // 0201 and lands on 0202.
         body["devices"].push_back(FBADevice("dasd1", "fe.0.0200"));
         body["devices"].push_back(FBADevice("dasd2", "fe.0.0201"));
         body["install_image"] = {{"pool", "default"}, {"volume", "setup.iso"}};
       },
       201,
       [](SpaceNode&, const json::Value& reply) {
         // Index 3 follows the body's own device and the two added above; the medium is appended
         // last.
         const json::Value& medium = reply["devices"][3];
         EXPECT_EQ(medium["id"].get<std::string>(), "install0");
         EXPECT_EQ(medium["kind"].get<std::string>(), "installation-unit");
         EXPECT_EQ(medium["volume"].get<std::string>(), "setup.iso");
         EXPECT_TRUE(medium["read_only"].get<bool>());
         EXPECT_EQ(medium["devno"].get<std::string>(), "fe.0.0202");
         // Only the next load comes from the medium; the regular load device is not replaced by
         // it.
         EXPECT_EQ(reply["system_load"]["boot_once"].get<std::string>(), "install0");
       }},
      {"a name in use, with its new volume",
       [](SpaceNode& t, json::Value& body) {
         t.Stored("twin", 1);
         body["name"] = "twin";
         // The volume request is valid in itself. The name is what fails, and the refusal must not
         // leave fresh.ckd behind in the pool.
         body["volumes"]["dasd0"] = {
             {"pool", "default"}, {"volume", "fresh.ckd"}, {"create", true}, {"cylinders", 10}};
       },
       409,
       [](SpaceNode& t, const json::Value& reply) {
         EXPECT_EQ(reply["code"].get<std::string>(), "conflict");
         EXPECT_FALSE(t.PoolHas("fresh.ckd"));
       }},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a Node of its own, because the cases store definitions, ports and volumes
    // that would change the numbers and conflicts of the next one.
    SpaceNode t;
    json::Value body = SpaceNode::Body("new");
    c.arrange(t, body);
    const http::Recorder reply = t.Create(body);
    // A wrong status ends the whole test, not just this case, since `check` would read fields that
    // a reply of another kind doesn't have.
    ASSERT_EQ(reply.status(), c.status) << reply.body();
    c.check(t, Must(json::Parse(reply.body())));
  }
}

// Ports move off the 3270 endpoints of the Node's other Execution Spaces and of this one's
// consoles settled before; other kinds of console take nothing, and the tries are bounded.
TEST(SettleConsoles, MovesPortsOffTakenEndpoints) {
  // Fills in only id, kind, address and port. These decide the outcome here, so the consoles need
  // no device number.
  auto console = [](std::string id, const domain::ConsoleKind& kind, std::string address,
                    uint16_t port) {
    return domain::ConsoleDevice{.ID = std::move(id),
                                 .Kind = kind,
                                 .Listen = {.Address = std::move(address), .Port = port}};
  };
  domain::ExecutionSpace crowded;
  for (uint16_t port = 4000; port < 4300; ++port) {
    crowded.Consoles.push_back(console("c", domain::kConsole3270, "127.0.0.1", port));
  }
  const domain::ExecutionSpace others[] = {
      {.Consoles = {console("a", domain::kConsole3270, "::", 3270),
                    console("v", domain::kConsoleVNC, "127.0.0.1", 5900)}},
      crowded};

  struct Case {
    std::string name;
    std::vector<domain::ConsoleDevice> consoles;
    std::vector<uint16_t> settled;
  };
  const Case cases[] = {
      {"behind an unspecified address", {console("t", domain::kConsole3270, "127.0.0.1", 3270)},
       {3271}},
      {"this definition's own, one after the other",
       {console("t", domain::kConsole3270, "127.0.0.1", 3271),
        console("u", domain::kConsole3270, "127.0.0.1", 3271)},
       {3271, 3272}},
      {"a VNC port is nobody's 3270 endpoint",
       {console("t", domain::kConsole3270, "127.0.0.1", 5900)},
       {5900}},
      {"another address", {console("t", domain::kConsole3270, "192.0.2.1", 4000)}, {4000}},
      {"after 200 tries the port stays where they ended",
       {console("t", domain::kConsole3270, "127.0.0.1", 4000)},
       {4200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    domain::ExecutionSpace space{.Consoles = c.consoles};
    // Ports are changed in place, in the order of the consoles, and the order of the result is
    // compared too.
    SettleConsoles(space, others);
    std::vector<uint16_t> ports;
    for (const domain::ConsoleDevice& settled : space.Consoles) ports.push_back(settled.Listen.Port);
    EXPECT_EQ(ports, c.settled);
  }
}

// Every capability the definition needs and the Node lacks is one problem, in definition order.
TEST_F(ExecutionSpaceAPI, CheckAgainstNodeNamesEveryMissingCapability) {
  // A driver that reports itself available but whose capability the Node does not list. Both are
  // needed to use a pool, so its device must be refused all the same. The operations on volumes
  // are never meant to run, hence the plain errors.
  class NeedsAKey final : public extension::PoolDriver {
   public:
    domain::StoragePoolKind Kind() const override { return domain::StoragePoolKind("vault"); }
    domain::PoolKindRules Rules() const override { return {}; }
    std::string Capability() const override { return "storage:vault"; }
    bool Available(const Context&) override { return true; }
    Result<std::vector<domain::Volume>> Volumes(const Context&,
                                                const domain::StoragePool&) override {
      return std::vector<domain::Volume>{};
    }
    Result<domain::Volume> CreateVolume(const Context&, const domain::StoragePool&,
                                        std::string_view, const domain::VolumeFormat&,
                                        uint64_t) override {
      return Error("not here");
    }
    Status ResizeVolume(const Context&, const domain::StoragePool&, std::string_view,
                        uint64_t) override {
      return Error("not here");
    }
    Status DeleteVolume(const Context&, const domain::StoragePool&, std::string_view) override {
      return Error("not here");
    }
    Result<std::vector<std::string>> Drive(const domain::StoragePool&,
                                           std::string_view) override {
      return std::vector<std::string>{};
    }
  };
  // The registry is shared by the whole process, not owned by this fixture, so the registration
  // has to be undone by hand below.
  extension::RegisterPoolDriver(std::make_shared<NeedsAKey>());
  node.StoragePools.push_back({.Name = "vault", .Kind = domain::StoragePoolKind("vault")});
  node.StoragePools.push_back({.Name = "san", .Kind = domain::kPoolISCSI});
  // ECKD is listed, so the device that the definition starts with at index 0 raises no problem and
  // the expected list begins its devices at 1.
  node.Facts.Capabilities = {"storage:eckd"};
  domain::ExecutionSpace space = test::ValidS390XSpace();
  space.Consoles = {{.ID = "tn0", .Kind = domain::kConsole3270, .DevNo = "fe.0.0009"}};
  // The pool is what is wrong with this device; its kind, virtio-blk, draws no complaint. The next
  // one fails on both its pool and its kind.
  space.Devices.push_back({.ID = "v", .Kind = domain::kDeviceVirtioBlk, .Pool = "vault"});
  space.Devices.push_back({.ID = "s", .Kind = domain::kDeviceVirtioSCSI, .Pool = "san"});
  space.Devices.push_back({.ID = "f", .Kind = domain::kDeviceFBA, .Pool = "default"});

  const Status checked = CheckAgainstNode(*server, ctx, space, node);
  // Reset comes before the first assertion that can leave the test, or a failure here would leave
  // the vault driver registered for the tests after it.
  extension::Reset();
  ASSERT_FALSE(checked.ok());
  std::vector<std::string> problems;
  for (const domain::Problem& problem : checked.error().As<domain::ValidationError>()->Problems) {
    problems.push_back(problem.Field + ": " + problem.Message);
  }
  // Consoles come first, then devices, then networks. The device at index 2 appears twice, its
  // pool ahead of its kind, which shows that the check goes on after the first problem of an item.
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "consoles[0].kind: Node node1 does not offer 3270 consoles",
                "devices[1].pool: Node node1 cannot use vault pools now",
                "devices[2].pool: Node node1's engine cannot open iSCSI LUNs (built without "
                "libiscsi)",
                "devices[2].kind: Node node1's engine has no virtio-scsi controller",
                "devices[3].kind: Node node1 does not offer FBA volumes",
                "networks[0].adapter: Node node1 does not offer OSA adapters",
            }));
}

// Volumes of another host are made by that host's daemon; nothing is made or stored here.
TEST_F(ExecutionSpaceAPI, RefusesToMakeVolumesOnARemoteNode) {
  const domain::Node remote = PutRemoteNode();
  json::Value body = Body("new");
  body.erase("networks");
  // A volume to be made is what ties this request to the Node's own host; the "create" flag is the
  // part that this daemon cannot carry out for another one.
  body["volumes"]["dasd0"] = {
      {"pool", "default"}, {"volume", "fresh.ckd"}, {"create", true}, {"cylinders", 10}};

  const http::Recorder reply = Create(body, remote.ID);
  ASSERT_EQ(reply.status(), 409) << reply.body();
  EXPECT_EQ(Parse(reply)["code"].get<std::string>(), "node_not_local");
  EXPECT_EQ(Parse(reply)["message"].get<std::string>(),
            "the operation acts on this host: volumes of Node far are created by its own daemon");
  // The refusal must come before any effect: no file in the local pool, where a careless path
  // lookup would put it, and no definition under the remote Node.
  EXPECT_FALSE(PoolHas("fresh.ckd"));
  EXPECT_TRUE(Must(stores.definitions.ListExecutionSpaces(ctx, remote.ID)).empty());
}

// A System/370 DASD opens its image as what the pool holds, whatever the body said.
TEST_F(ExecutionSpaceAPI, SystemThreeSeventyDisksTakeTheFormatOfTheirVolumes) {
  // Both files have a header and a name that agree with each other, while the request below
  // declares the opposite format for each.
  dir.Write("pool/mvsres.cckd", "CKD_C370" + std::string(1024, '\0'));
  dir.Write("pool/work.ckd", "CKD_P370" + std::string(1024, '\0'));
  domain::ExecutionSpace space = test::ValidS370Space();
  auto dasd = [](std::string id, std::string volume, domain::ImageFormat format,
                 std::string devno) {
    return domain::DeviceAssignment{.ID = std::move(id),
                                    .Kind = domain::kDeviceS370DASD,
                                    .Pool = "default",
                                    .Volume = std::move(volume),
                                    .Format = std::move(format),
                                    .DevNo = std::move(devno)};
  };
  // dasd0 is sent as raw and must come back as cckd, dasd1 is sent as cckd and must come back as
  // raw. No file exists for dasd2, so there is nothing to correct its format by.
  space.Devices = {dasd("dasd0", "mvsres.cckd", domain::kFormatRaw, "150"),
                   dasd("dasd1", "work.ckd", domain::kFormatCCKD, "151"),
                   dasd("dasd2", "elsewhere.cckd", domain::kFormatCCKD, "152")};
  json::Value body = json::ToValue(space);
  // The body is made from a full definition, so these three fields are taken out before it is
  // posted.
  for (const char* key : {"id", "node_id", "desired_state"}) body.erase(key);

  const http::Recorder reply = Create(body);
  ASSERT_EQ(reply.status(), 201) << reply.body();
  const json::Value devices = Parse(reply)["devices"];
  EXPECT_EQ(devices[0]["format"].get<std::string>(), "cckd");
  EXPECT_EQ(devices[1]["format"].get<std::string>(), "raw");
  EXPECT_EQ(devices[2]["format"].get<std::string>(), "cckd");  // Not in the pool: as given.
}

// What the reply says is what is stored, and the audit names what was made.
TEST_F(ExecutionSpaceAPI, StoresWhatItAnswersAndAuditsTheVolumesMade) {
  json::Value body = Body("fresh");
  // A chosen id lets the test look up the stored definition and its audit trail without reading
  // the id from the reply.
  body["id"] = "fresh-one";
  body["volumes"]["dasd0"] = {
      {"pool", "default"}, {"volume", "fresh.ckd"}, {"create", true}, {"cylinders", 10}};
  const http::Recorder reply = Create(body);
  ASSERT_EQ(reply.status(), 201) << reply.body();
  // Comparing the complete documents catches a field that was settled for the reply but never
  // stored, or the other way round.
  EXPECT_EQ(Parse(reply).dump(), json::ToValue(Definition("fresh-one")).dump());
  // The request gave cylinders and no bytes, so the file's length has to follow from the 10
  // cylinders.
  EXPECT_EQ(SizeOf("fresh.ckd"), int64_t(domain::VolumeFileBytes(10)));
  EXPECT_EQ(AuditTrail("fresh-one"),
            std::vector<std::string>{"create-execution-space success: fresh, 1 volume(s) created"});
}

}  // namespace
}  // namespace tormel::api
