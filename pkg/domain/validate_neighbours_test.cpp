// The rules that compare a definition with the others of its Node.

#include "pkg/domain/fixtures.h"
#include "pkg/domain/problem_lines.h"
#include "pkg/domain/validate.h"
#include "test/support/expect.h"

namespace tormel::domain {
namespace {

using test::Lines;
using test::ProblemLines;

// Different names give different IDs. Every space starts on qnod-1, and a test that needs one
// elsewhere overwrites NodeID.
ExecutionSpace Named(std::string name) {
  return {.ID = "part-" + name, .NodeID = "qnod-1", .Name = name};
}

// The console that listens is the second one, which is why the expected problems name consoles[1].
// The first has no address and must not cause a problem.
ExecutionSpace Listening(std::string name, std::string address) {
  ExecutionSpace space = Named(name);
  space.Consoles = {{.Kind = kConsole3215}, {.Kind = kConsole3270, .Listen = {address, 3270}}};
  return space;
}

TEST(ValidateConsoleEndpoints, TheAddressHasToBeTheNodes) {
  // The Node's address is given in its IPv4-mapped form, so the loop shows that the plain and the
  // mapped spelling both match it. The loopback and unspecified addresses are not in the list and
  // have to pass all the same.
  const std::vector<netaddr::IP> addresses = {*netaddr::IP::Parse("::ffff:192.0.2.1")};
  for (const char* address : {"192.0.2.1", "::ffff:192.0.2.1", "127.0.0.9", "::1", "0.0.0.0"}) {
    EXPECT_OK(ValidateConsoleEndpoints(Listening("web", address), addresses, {})) << address;
  }
  const ExecutionSpace foreign = Listening("web", "192.0.2.2");
  // With no known addresses, a foreign one can't be told apart and passes. The same space fails
  // once the list has an entry.
  EXPECT_OK(ValidateConsoleEndpoints(foreign, {}, {}));
  EXPECT_EQ(ProblemLines(ValidateConsoleEndpoints(foreign, addresses, {})),
            Lines{"consoles[1].listen.address: 192.0.2.2 is not an address of this Node"});
}

TEST(ValidateConsoleEndpoints, TheEndpointHasToBeFreeOnTheNode) {
  // Only the last forward clashes with a console on TCP port 3270. The first has the same port but
  // another protocol, the second the same protocol but another port.
  const NetworkAssignment forwarding{.Forwards = {{"udp", 3270}, {"tcp", 3271}, {"tcp", 3270}}};
  ExecutionSpace space = Listening("web", "127.0.0.1");
  space.Networks = {forwarding};
  std::vector<ExecutionSpace> others = {space, Listening("far", "::"),
                                        Listening("aside", "127.0.0.2"), Listening("mvs", "::")};
  others[1].NodeID = "qnod-2";
  others[3].Networks = {forwarding};

  EXPECT_EQ(ProblemLines(ValidateConsoleEndpoints(space, {}, others)),
            (Lines{"consoles[1].listen: [::]:3270 is already the 3270 console of mvs",
                   "consoles[1].listen: port 3270 is forwarded to mvs",
                   "consoles[1].listen: port 3270 is also forwarded by this Execution Space"}));
}

TEST(ValidateVolumesNotShared, NoTwoDevicesWriteToOnePlace) {
  // "images" and "alias" are one directory once the path is normalised. "san" and "san2" are one
  // target, because a portal without a port means 3260. "apart" and "san3" differ in the directory
  // and in the target name.
  const Node node{
      .StoragePools = {{.Name = "images", .Kind = kPoolDir, .Path = "/srv/a"},
                       {.Name = "alias", .Kind = kPoolDir, .Path = "/srv//a/"},
                       {.Name = "apart", .Kind = kPoolDir, .Path = "/srv/b"},
                       {.Name = "san", .Kind = kPoolISCSI, .Portal = "san", .Target = "t"},
                       {.Name = "san2", .Kind = kPoolISCSI, .Portal = "san:3260", .Target = "t"},
                       {.Name = "san3", .Kind = kPoolISCSI, .Portal = "san", .Target = "u"}}};
  const DeviceAssignment root{.Pool = "images", .Volume = "v"};
  const DeviceAssignment lun{.Pool = "san", .Volume = "lun0"};
  const DeviceAssignment compressed{.Pool = "images", .Volume = "v", .Format = kFormatCCKD};
  // clash_between is the result when the two devices are in two Execution Spaces, clash_within
  // when both are in one. They differ only for the compressed format, where each space writes to
  // an overlay of its own but two devices of one space would share it. A pool that the Node
  // doesn't know is still compared by its name.
  const struct {
    const char* name;
    DeviceAssignment first, second;
    bool clash_between, clash_within;
  } cases[] = {
      {"the same volume", root, root, true, true},
      {"two pools on one directory", root, {.Pool = "alias", .Volume = "v"}, true, true},
      {"two pools on one target", lun, {.Pool = "san2", .Volume = "lun0"}, true, true},
      {"an unknown pool", {.Pool = "x", .Volume = "v"}, {.Pool = "x", .Volume = "v"}, true, true},
      {"one overlay for each Execution Space", compressed, compressed, false, true},
      {"another directory", root, {.Pool = "apart", .Volume = "v"}, false, false},
      {"another target", lun, {.Pool = "san3", .Volume = "lun0"}, false, false},
      {"another volume", root, {.Pool = "images", .Volume = "w"}, false, false},
      {"read-only", root, {.Pool = "images", .Volume = "v", .ReadOnly = true}, false, false},
      {"a CD-ROM",
       {.Kind = kDeviceVirtioCDROM, .Pool = "images", .Volume = "v"},
       root,
       false,
       false},
      {"no volume", {.Pool = "images"}, {.Pool = "images"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected problem always describes the second device, since that is the one placed last
    // or in the space under test.
    auto problems = [&](bool clash, int index, const char* rival) {
      if (!clash) return Lines();
      return Lines{fmt::format("devices[{}].volume: {}/{} is already a writable volume of {}",
                               index, c.second.Pool, c.second.Volume, rival)};
    };
    // "db" and "far" both hold the first device, but "far" is on another Node, so just "db" may be
    // named.
    std::vector<ExecutionSpace> stored = {Named("web"), Named("db"), Named("far")};
    stored[0].Devices = {c.second};
    stored[1].Devices = stored[2].Devices = {c.first};
    stored[2].NodeID = "qnod-2";
    EXPECT_EQ(ProblemLines(ValidateVolumesNotShared(stored[0], node, stored)),
              problems(c.clash_between, 0, "db"));

    // No other spaces are passed now, so a clash can come only from the two devices of "web". The
    // later one is reported, hence index 1.
    stored[0].Devices = {c.first, c.second};
    EXPECT_EQ(ProblemLines(ValidateVolumesNotShared(stored[0], node, {})),
              problems(c.clash_within, 1, "web"));
  }
}

TEST(ValidateNodeStillHosts, ReportsEveryUseOfWhatIsRemoved) {
  std::vector<ExecutionSpace> spaces = {test::ValidS390XSpace(), test::ValidS370Space()};
  spaces[0].Networks.push_back({.Scope = kScopeInternal, .Network = "lab"});
  // A printer without a pool must not be reported as using a removed one.
  spaces[1].Devices.push_back({.Kind = kDeviceS370Printer});
  EXPECT_OK(ValidateNodeStillHosts(test::ValidNode(), spaces));
  // An empty Node stands for a change that removes everything. Problems come space by space, and
  // within a space the pools come before the networks.
  EXPECT_EQ(
      ProblemLines(ValidateNodeStillHosts({}, spaces)),
      (Lines{
          R"(storage_pools: Execution Space "linux1" uses storage pool "default", which this change removes)",
          R"(external_networks: Execution Space "linux1" is attached to external network "nat", which this change removes)",
          R"(internal_networks: Execution Space "linux1" is attached to internal network "lab", which this change removes)",
          R"(storage_pools: Execution Space "mvs1" uses storage pool "default", which this change removes)"}));
}

}  // namespace
}  // namespace tormel::domain
