#include "pkg/domain/execution_space.h"

#include "pkg/base/json_form.h"
#include "pkg/domain/patterns.h"
#include "pkg/domain/problem_lines.h"
#include "test/support/expect.h"

namespace tormel::domain {
namespace {

using test::Must;
using ::testing::HasSubstr;

constexpr std::string_view kFullDefinition =
    R"({"id":"part-1","node_id":"qnod-1","name":"web","description":"d","execution_space_id":65535,)"
    R"("architecture":"s390x","machine_version":"tormel-ccw-0.1","accelerator":"tcg","vcpus":2,)"
    R"("cpu_weight":-1,"cpu_mode":"m","memory_initial_bytes":1024,)"
    R"("memory_maximum_bytes":18446744073709551615,)"
    R"("devices":[{"id":"dasd0","name":"root","kind":"future","pool":"p","volume":"v","format":"raw",)"
    R"("read_only":true,"cache":"none","devno":"fe.0.0100","cylinders":3,"size_bytes":4,)"
    R"("cache_tracks":5,"read_ahead":6,"boot_index":7,"model":"1403"}],)"
    R"("networks":[{"id":"osa0","name":"lan","scope":"external","network":"nat","devno":"fe.0.0600",)"
    R"("mac":"02:00:00:00:00:01","adapter":"osa","vlan":10,"trunks":"20-22","forwards":[)"
    R"({"protocol":"tcp","host_port":2222,"guest_port":22,"name":"ssh","all_interfaces":true}]}],)"
    R"("consoles":[{"id":"tn0","kind":"3270","devno":"fe.0.0009",)"
    R"("listen":{"address":"::","port":3270,"all_interfaces":true}}],)"
    R"("system_load":{"boot_device":"dasd0","boot_once":"cdrom","load_parameter":"L",)"
    R"("kernel_pool":"kp","kernel":"k","initrd":"i","command_line":"c","console_wait":"w",)"
    R"("auto_reply":[{"match":"IEA101A","reply":"r 0","every":true}]},)"
    R"("guest_init":{"enabled":true,"hostname":"h","user":"u","password":"pw","ssh_keys":["ssh-a"],)"
    R"("ssh_private_key":"key","interfaces":[{"network":"osa0","dhcp":true,"address":"a",)"
    R"("gateway":"g","dns":["n"],"search":["s"]}],"devno":"fe.0.02f1"},)"
    R"("autostart":true,"desired_state":"active",)"
    R"("lock":{"reason":"move","holder":"ann","since":"2026-01-02T03:04:05.12Z","detail":"x"}})";

TEST(ExecutionSpaceJSON, AnEmptyDefinitionWritesOnlyWhatIsAlwaysThere) {
  EXPECT_EQ(json::Encode(ExecutionSpace()),
            R"({"id":"","node_id":"","name":"","execution_space_id":0,"machine_version":"",)"
            R"("accelerator":"","vcpus":0,"memory_initial_bytes":0,"memory_maximum_bytes":0,)"
            R"("devices":null,"networks":null,"system_load":{},"guest_init":{},"autostart":false,)"
            R"("desired_state":""})");
  const auto sparse = Must(json::Decode<ExecutionSpace>(
      R"({"color":1,"devices":[{"x":1}],"networks":[],"consoles":[{}],"lock":null})"));
  EXPECT_THAT(
      json::Encode(sparse),
      HasSubstr(R"("devices":[{"id":"","name":"","kind":"","pool":"","volume":"","format":"",)"
                R"("devno":""}],"networks":[],)"
                R"("consoles":[{"id":"","kind":"","listen":{"address":"","port":0}}],)"));
  EXPECT_FALSE(sparse.Lock);
}

TEST(ExecutionSpaceJSON, AFullDefinitionComesBackByteForByte) {
  const auto space = Must(json::Decode<ExecutionSpace>(kFullDefinition));
  EXPECT_EQ(json::Encode(space), kFullDefinition);
  EXPECT_EQ(space.Devices[0],
            (DeviceAssignment{"dasd0", "root", DeviceKind("future"), "p", "v", kFormatRaw, true,
                              kCacheNone, "fe.0.0100", 3, 4, 5, 6, 7, "1403"}));
  EXPECT_EQ(space.Networks[0].Forwards[0], (PortForward{"tcp", 2222, 22, "ssh", true}));
}

TEST(ExecutionSpaceJSON, AValueThatDoesNotFitRefusesTheWholeDefinition) {
  for (std::string_view text : {
           R"({"execution_space_id":65536})",
           R"({"vcpus":-1})",
           R"({"vcpus":1.5})",
           R"({"vcpus":"2"})",
           R"({"cpu_weight":9223372036854775808})",
           R"({"memory_initial_bytes":18446744073709551616})",
           R"({"autostart":1})",
           R"({"devices":{}})",
           R"({"devices":[{"cylinders":4294967296}]})",
           R"({"networks":[{"forwards":[{"host_port":70000}]}]})",
           R"({"consoles":[{"kind":3270}]})",
           R"({"lock":{"since":"yesterday"}})",
           R"([])",
       }) {
    EXPECT_FALSE(json::Decode<ExecutionSpace>(text).ok()) << text;
  }
}

TEST(RuntimeJSON, LeavesOutTheZeroTimeButNotTheEpoch) {
  EXPECT_EQ(json::Encode(Runtime()),
            R"({"execution_space_id":"","qmp_socket":"","console_socket":"","pid":0,)"
            R"("start_ticks":0,"instance_token":"","observed_state":""})");
  EXPECT_EQ(
      json::Encode(
          Runtime{"e", "q", "c", 1, 2, "t", true, kObservedFailed, "x", Time::FromUnix(0)}),
      R"({"execution_space_id":"e","qmp_socket":"q","console_socket":"c","pid":1,)"
      R"("start_ticks":2,"instance_token":"t","loaded_from_medium":true,)"
      R"("observed_state":"failed","last_error":"x","state_changed_at":"1970-01-01T00:00:00Z"})");
}

TEST(DeriveHealth, ComparesWhatIsWantedWithWhatIsSeen) {
  const struct {
    ObservedState observed;
    Health when_active, when_inactive;
  } cases[] = {
      {kObservedFailed, kHealthFailed, kHealthFailed},
      {kObservedUnknown, kHealthUnknown, kHealthUnknown},
      {kObservedRunning, kHealthOK, kHealthAttention},
      {kObservedPaused, kHealthOK, kHealthAttention},
      {kObservedInactive, kHealthAttention, kHealthOK},
      {kObservedStarting, kHealthOK, kHealthOK},
      {kObservedStopping, kHealthOK, kHealthOK},
      {{}, kHealthAttention, kHealthAttention},
  };
  for (const auto& [observed, when_active, when_inactive] : cases) {
    EXPECT_EQ(DeriveHealth(kDesiredActive, observed), when_active) << observed;
    EXPECT_EQ(DeriveHealth(kDesiredInactive, observed), when_inactive) << observed;
  }
}

TEST(Lock, RefusesWithAnErrorThatCarriesIt) {
  ExecutionSpace space;
  EXPECT_OK(space.Locked("load it"));

  space.Lock = Lock{.Reason = "move", .Holder = "ann"};
  EXPECT_THAT(space.Locked("load it"),
              test::FailsWith("cannot load it: the Execution Space is locked (move) by ann"));
  space.Lock->Detail = "until noon";
  const Status refused = space.Locked("delete it").Wrap("request");
  ASSERT_THAT(refused, test::FailsAs(ErrLocked));
  EXPECT_THAT(refused, test::FailsWith(testing::EndsWith("by ann: until noon")));
  EXPECT_EQ(refused.error().As<LockedError>()->Lock, space.Lock);
}

TEST(Lock, ReasonAndDetailAreChecked) {
  EXPECT_OK(ValidateLock("m", std::string(200, 'x')));
  EXPECT_EQ(test::ProblemLines(ValidateLock("Move", std::string(201, 'x'))),
            (test::Lines{"reason: a short word in lower case, such as maintenance",
                         "detail: at most 200 characters"}));
}

TEST(GuestInit, WithoutSecretsDropsOnlyTheSecrets) {
  const GuestInit init{.User = "u", .Password = "p", .SSHKeys = {"ssh-a"}, .SSHPrivateKey = "k"};
  EXPECT_EQ(init.WithoutSecrets(), (GuestInit{.User = "u", .SSHKeys = {"ssh-a"}}));
}

TEST(RandomMAC, IsUnicastAndLocallyAdministered) {
  for (int i = 0; i < 200; ++i) {
    const std::string mac = RandomMAC();
    ASSERT_TRUE(Matches(Pattern::kMAC, mac)) << mac;
    ASSERT_THAT(mac[1], testing::AnyOf('2', '6', 'a', 'e')) << mac;
  }
}

}  // namespace
}  // namespace tormel::domain
