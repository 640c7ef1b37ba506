/*
 * Builds bridges, bonds, VLANs and taps with the ip tool and compares what ReadHostInterfaces
 * reports with ip's own JSON. The test at the end is the entry point: it runs this same binary
 * again, once per case, inside new network and mount namespaces, and sets an environment variable
 * there. The InANamespace cases skip themselves without that variable, so an ordinary run never
 * alters the host's interfaces. Each case creates its devices, reads the list once, compares it as
 * a whole and then checks details that ip does not express in the same way.
 */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "internal/runtime/host_interfaces.h"
#include "pkg/base/file.h"
#include "pkg/base/json.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"
#include "test/support/programs.h"

namespace tormel::runtime {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Set by the outer test for its child process. Its presence alone counts, not its value.
constexpr std::string_view kInside = "TORMEL_TEST_IN_NETNS";

// The cases below run in a network namespace of their own, with /sys mounted afresh so that it
// shows that namespace; outside one they are skipped.
class InANamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv(std::string(kInside).c_str())) GTEST_SKIP() << "runs inside its own namespace";
  }

  static void Ip(const std::string& arguments) {
    std::vector<std::string> argv = {"ip"};
    for (const std::string_view word : Fields(arguments)) argv.emplace_back(word);
    RunTool(argv);
  }
  // False when the kernel lacks the device type.
  static bool TryIp(const std::string& arguments) {
    std::vector<std::string> argv = {"ip"};
    for (const std::string_view word : Fields(arguments)) argv.emplace_back(word);
    return Must(RunCommand(Patiently(), ToolCommand(argv))).status.success();
  }

  // Returns a reference into the list, so the list has to outlive it. A missing name throws, which
  // ends the test at once and spares the callers a null check.
  static const domain::HostInterface& Find(const std::vector<domain::HostInterface>& list,
                                           std::string_view name) {
    const auto found = std::ranges::find(list, name, &domain::HostInterface::Name);
    if (found == list.end()) throw std::runtime_error(fmt::format("{} is not listed", name));
    return *found;
  }

  // Everything `ip` lists, apart from the loopback interface and taps, in its order: kind,
  // master, MTU, VLAN id, parent and addresses as ip reports them.
  static void ExpectSameAsIp(const std::vector<domain::HostInterface>& list) {
    // The -d option adds linkinfo, the source of the kind, the VLAN id and the tap or tun type.
    const json::Value links = Must(json::Parse(RunTool({"ip", "-d", "-j", "link"})));
    const json::Value addresses = Must(json::Parse(RunTool({"ip", "-j", "addr"})));
    std::vector<std::string> names;
    for (const json::Value& link : links) {
      const std::string name = link["ifname"];
      // Ordinary interfaces have no linkinfo, so empty defaults stand in and give the kind "",
      // which is expected as "virtual" below.
      const json::Value info = link.value("linkinfo", json::Value::object());
      const std::string kind = info.value("info_kind", "");
      const json::Value data = info.value("info_data", json::Value::object());
      // A tap and a TUN device share the kind "tun"; info_data tells them apart. Only the tap is
      // left out.
      if (name == "lo" || (kind == "tun" && data.value("type", "") == "tap")) continue;
      names.push_back(name);
      const domain::HostInterface& ours = Find(list, name);
      SCOPED_TRACE(name);
      const std::string expected_kind = kind == "bridge" || kind == "bond" || kind == "vlan"
                                            ? kind
                                            : "virtual";
      EXPECT_EQ(ours.Kind, expected_kind);
      EXPECT_EQ(ours.Master, link.value("master", ""));
      EXPECT_EQ(ours.MTU, link["mtu"].get<int64_t>());
      EXPECT_EQ(ours.VLANID, kind == "vlan" ? data["id"].get<uint16_t>() : 0);
      EXPECT_EQ(ours.Parent, kind == "vlan" ? link.value("link", "") : "");
      // An all-zero address counts as none, and so does a missing one.
      EXPECT_EQ(ours.MAC, link.value("address", "") == "00:00:00:00:00:00" ? "" : link.value("address", ""));
      std::vector<std::string> expected_addresses;
      for (const json::Value& entry : addresses) {
        if (entry["ifname"] != name) continue;
        for (const json::Value& address : entry["addr_info"]) {
          expected_addresses.push_back(fmt::format("{}/{}", address["local"].get<std::string>(),
                                                   address["prefixlen"].get<int>()));
        }
      }
      EXPECT_THAT(ours.Addresses, ::testing::UnorderedElementsAreArray(expected_addresses));
    }
    std::vector<std::string> ours;
    for (const domain::HostInterface& interface : list) ours.push_back(interface.Name);
    // Compares the names in order and in number, so an interface that should have been left out is
    // noticed too, not just one that is missing.
    EXPECT_THAT(ours, ElementsAreArray(names));
  }
};

TEST_F(InANamespace, BridgesTapsTunsAndVethsAreWhatIpSays) {
  Ip("link add v0 type veth peer name v1");
  Ip("link add br0 type bridge");
  Ip("link set v1 master br0");
  for (const char* tap : {"tap1", "tap2"}) {
    Ip(fmt::format("tuntap add {} mode tap", tap));
    Ip(fmt::format("link set {} master br0", tap));
  }
  Ip("tuntap add tun0 mode tun");
  Ip("addr add 10.1.2.3/24 dev v0");
  Ip("addr add 10.1.2.4/24 dev v0");
  // With nodad the address skips duplicate address detection and is usable at once.
  Ip("addr add fd00::5/64 dev br0 nodad");
  Ip("link set br0 up");

  const std::vector<domain::HostInterface> list = ReadHostInterfaces();
  ExpectSameAsIp(list);
  const domain::HostInterface& bridge = Find(list, "br0");
  // The bridge has three members. The two taps are only counted, as guest ports, and v1 alone is
  // listed by name.
  EXPECT_EQ(bridge.GuestPorts, 2);
  EXPECT_THAT(bridge.Ports, ElementsAre("v1"));
  // None of the bridge's ports was brought up, so Up must follow the interface's own setting and
  // not whether the link works.
  EXPECT_TRUE(bridge.Up);
  ASSERT_TRUE(bridge.Bridge.has_value());
  EXPECT_EQ(Find(list, "tun0").Kind, "virtual") << "a TUN device is no tap";
  EXPECT_FALSE(Find(list, "v0").Up);
  // An empty list has to be encoded as [] and not as null.
  EXPECT_EQ(json::Encode(Find(list, "v1").Addresses), "[]");
}

TEST_F(InANamespace, BondsAndVLANsAreWhatIpSays) {
  Ip("link add v0 type veth peer name v1");
  Ip("link add v2 type veth peer name v3");
  if (!TryIp("link add link v0 name v0.7 type vlan id 7")) GTEST_SKIP() << "the kernel has no 8021q";
  // If the second bond cannot be created, the first may exist already. The comparison with ip
  // covers whatever is there, and only the bond details are skipped.
  const bool bonding = TryIp("link add bond0 type bond mode 802.3ad") &&
                       TryIp("link add bond1 type bond mode active-backup");
  if (bonding) {
    Ip("link set v2 master bond0");
    Ip("link set v3 master bond1");
  }
  const std::vector<domain::HostInterface> list = ReadHostInterfaces();
  ExpectSameAsIp(list);
  EXPECT_EQ(Find(list, "v0.7").VLANID, 7);
  EXPECT_EQ(Find(list, "v0.7").Parent, "v0");
  // Skipped this late so that the VLAN checks above still count on a kernel without bonding.
  if (!bonding) GTEST_SKIP() << "the kernel has no bonding";
  EXPECT_EQ(Find(list, "bond0").Bond->Mode, "802.3ad");
  EXPECT_THAT(Find(list, "bond0").Bond->Members, ElementsAre("v2"));
  EXPECT_EQ(Find(list, "bond1").Bond->Mode, "active-backup");
}

// Runs the cases above in a namespace of their own, one namespace each.
TEST(HostInterfaces, MatchWhatIpSaysInANetworkNamespace) {
  // Resolved here, since in the child /proc/self would name the shell and not this binary.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  for (const char* name : {"BridgesTapsTunsAndVethsAreWhatIpSays", "BondsAndVLANsAreWhatIpSays"}) {
    // Mounts are made private first, so that the new sysfs does not spread to the host's /sys.
    // With exec the test binary replaces the shell, and its exit status becomes that of the
    // command.
    Command command = ToolCommand(
        {"unshare", "--net", "--mount", "sh", "-c",
         fmt::format("mount --make-rprivate / && mount -t sysfs sysfs /sys && exec {} "
                     "--gtest_filter=InANamespace.{}",
                     self, name)});
    command.env.push_back(fmt::format("{}=1", kInside));
    const CommandOutput run = Must(RunCommand(Patiently(), command, {}, OutputStreams::kMerged));
    EXPECT_TRUE(run.status.success()) << run.out;
    // A skipped case still exits with success, so its output is printed to show why nothing was
    // compared.
    if (run.out.find("[  SKIPPED ]") != std::string::npos) {
      std::cout << name << " skipped inside the namespace:\n" << run.out;
    }
  }
}

}  // namespace
}  // namespace tormel::runtime
