/*
 * Lays out small directory trees shaped like the kernel's interface directory, and packs netlink
 * attributes by hand, to check the facts that the interface readers draw from them. The sysfs
 * tests write files through one helper class over a temporary directory, then describe an
 * interface or a bond by name and compare the result. The VLAN tests skip the file system: they
 * build attribute bytes, valid and broken, and hand them straight to the parser. The last test
 * joins description and JSON encoding.
 */
#include "internal/runtime/host_interfaces.h"

#include <linux/if_link.h>
#include <linux/netlink.h>

#include <cstring>
#include <filesystem>

#include "pkg/base/json.h"
#include "pkg/base/json_form.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A /sys/class/net of the test's own making.
class FakeSysfs {
 public:
  void File(const std::string& path, std::string_view content) { dir_.Write(path, content); }
  // The parent directory is made first, since creating a symlink does not create it. The target is
  // stored as given and need not exist, so a link may dangle.
  void Link(const std::string& path, const std::string& target) {
    std::filesystem::create_directories(std::filesystem::path(dir_.Path(path)).parent_path());
    std::filesystem::create_symlink(target, dir_.Path(path));
  }
  void Directory(const std::string& path) { std::filesystem::create_directories(dir_.Path(path)); }

  // The interface starts with nothing but its name. Its MTU is therefore 0, which is the condition
  // for taking the MTU from the file.
  domain::HostInterface Describe(const std::string& name) {
    domain::HostInterface interface{.Name = name};
    DescribeFromSysfs(dir_.path(), interface);
    return interface;
  }
  std::string Path(const std::string& name) const { return dir_.Path(name); }

 private:
  TempDir dir_;
};

TEST(DescribeFromSysfs, TellsTheKindsApart) {
  FakeSysfs sys;
  // The low bits of the flags tell the two apart: 0x1002 has bit 2 set for a tap, 0x1001 has bit 1
  // set for a TUN device. The higher bits play no part in the kind.
  sys.File("tap0/tun_flags", "0x1002\n");
  sys.File("tun0/tun_flags", "0x1001\n");  // A layer-3 TUN device, which is listed.
  sys.Directory("br0/bridge");
  sys.Directory("br0/lower_eth0");
  sys.Directory("bond0/bonding");
  // The name alone would not do: the VLAN is known by its DEVTYPE line, and its parent by the
  // `lower_eth0` entry, whose prefix is cut off.
  sys.File("eth0.5/uevent", "INTERFACE=eth0.5\nDEVTYPE=vlan\n");
  sys.Directory("eth0.5/lower_eth0");
  // A `device` entry is what makes eth0 physical. veth0 has none and ends up virtual, as tun0
  // does.
  sys.Directory("eth0/device");
  sys.File("veth0/uevent", "DEVTYPE=other\nDEVTYPE=veth\n");
  const std::pair<std::string, std::string> cases[] = {
      {"tap0", "tap"},     {"tun0", "virtual"}, {"br0", "bridge"},    {"bond0", "bond"},
      {"eth0.5", "vlan"},  {"eth0", "physical"}, {"veth0", "virtual"},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(sys.Describe(name).Kind, kind) << name;
  EXPECT_EQ(sys.Describe("eth0.5").Parent, "eth0");
  EXPECT_EQ(sys.Describe("br0").Parent, "") << "a bridge's ports are no parents";
}

TEST(DescribeFromSysfs, ReadsLinkFiguresAndTheMaster) {
  FakeSysfs sys;
  sys.File("eth0/operstate", "up\n");
  sys.File("eth0/speed", "10000\n");
  sys.File("eth0/mtu", "9000\n");
  // Nothing exists at this target, so the master's name has to come from the last part of the link
  // text, here br0, and not from following the link.
  sys.Link("eth0/master", "../../devices/virtual/net/br0");
  sys.File("eth1/operstate", "down\n");
  // The kernel may report -1 for a link without a known speed. It is expected as 0, not as a
  // negative figure.
  sys.File("eth1/speed", "-1\n");
  const domain::HostInterface up = sys.Describe("eth0");
  EXPECT_EQ(up.LinkState, "up");
  EXPECT_EQ(up.SpeedMbps, 10000);
  EXPECT_EQ(up.MTU, 9000);
  EXPECT_EQ(up.Master, "br0");
  const domain::HostInterface down = sys.Describe("eth1");
  EXPECT_EQ(down.SpeedMbps, 0);
  EXPECT_EQ(down.Master, "");
  // The file still says 9000, but an MTU that is already set must survive the description.
  domain::HostInterface known{.Name = "eth0", .MTU = 1500};
  DescribeFromSysfs(sys.Path(""), known);
  EXPECT_EQ(known.MTU, 1500) << "the kernel's list comes first";
}

TEST(DescribeFromSysfs, ListsABridgesPortsButNotItsTaps) {
  FakeSysfs sys;
  sys.File("br0/bridge/stp_state", "1\n");
  sys.File("br0/bridge/vlan_filtering", "0\n");
  // The bridge's directory lists three ports without telling what they are. Whether a port is a
  // tap shows in the port's own directory beside the bridge, which is why tap1 and tap2 get flags
  // there.
  for (const char* port : {"tap1", "eth2", "tap2"}) sys.Directory(fmt::format("br0/brif/{}", port));
  sys.File("tap1/tun_flags", "0x1002");
  // Differs from tap1 in a higher flag bit, so the tap bit has to be tested by itself. Comparing
  // the whole value with 0x1002 would list tap2 as a port.
  sys.File("tap2/tun_flags", "0x5002");
  sys.Directory("eth2/device");
  const domain::HostInterface bridge = sys.Describe("br0");
  EXPECT_EQ(bridge.Bridge, (domain::BridgeFacts{.STP = true, .VLANAware = false}));
  EXPECT_THAT(bridge.Ports, ElementsAre("eth2"));
}

TEST(BondFactsOf, FollowsTheAggregationRule) {
  FakeSysfs sys;
  // Sysfs prints a bonding option as its name followed by its number. Just the name is expected
  // back, so "802.3ad 4" becomes "802.3ad"; the same goes for the LACP rate and the hash policy.
  sys.File("bond0/bonding/mode", "802.3ad 4\n");
  sys.File("bond0/bonding/slaves", "eth0 eth1 eth2 eth3 eth4\n");
  sys.File("bond0/bonding/miimon", "100\n");
  sys.File("bond0/bonding/lacp_rate", "fast 1\n");
  sys.File("bond0/bonding/xmit_hash_policy", "layer3+4 1\n");
  sys.File("bond0/bonding/ad_partner_mac", "00:00:00:00:00:00\n");
  sys.File("bond0/bonding/ad_aggregator", "2\n");
  // A member aggregates when its state has the synchronised bit (8), lacks the defaulted bit
  // (0x40) and its aggregator equals the bond's, here 2. So 61 = 1+4+8+16+32 passes, 125 = 61+64
  // does not, and a bare 8 does, which shows that collecting and distributing are not required.
  const struct {
    std::string member;
    std::string state;
    std::string aggregator;
  } members[] = {
      {"eth0", "61", "2"},     // synchronised, collecting, distributing: aggregating
      {"eth1", "125", "2"},    // defaulted (0x40)
      {"eth2", "61", "1"},     // another aggregator
      {"eth3", "unknown", "2"},
      {"eth4", "8", "2"},
  };
  for (const auto& [member, state, aggregator] : members) {
    sys.File(member + "/bonding_slave/ad_partner_oper_port_state", state);
    sys.File(member + "/bonding_slave/ad_aggregator_id", aggregator);
  }
  const domain::BondFacts bond = BondFactsOf(sys.Path("bond0"));
  EXPECT_EQ(bond.Mode, "802.3ad");
  EXPECT_THAT(bond.Members, ElementsAre("eth0", "eth1", "eth2", "eth3", "eth4"));
  EXPECT_EQ(bond.MIIMon, 100);
  EXPECT_EQ(bond.LACPRate, "fast");
  EXPECT_EQ(bond.HashPolicy, "layer3+4");
  EXPECT_EQ(bond.PartnerMAC, "") << "an all-zero partner is none";
  EXPECT_THAT(bond.Aggregating, ElementsAre("eth0", "eth4"));

  // The members and their states stay on disk from the first half. The empty aggregating list
  // below thus follows from the mode, not from absent data.
  sys.File("bond0/bonding/mode", "active-backup 1\n");
  sys.File("bond0/bonding/active_slave", "eth1\n");
  sys.File("bond0/bonding/ad_partner_mac", "52:54:00:12:34:56\n");
  // Text that is no number reads as 0.
  sys.File("bond0/bonding/miimon", "often\n");
  const domain::BondFacts backup = BondFactsOf(sys.Path("bond0"));
  EXPECT_EQ(backup.Mode, "active-backup");
  EXPECT_EQ(backup.Active, "eth1");
  EXPECT_EQ(backup.MIIMon, 0);
  EXPECT_EQ(backup.PartnerMAC, "52:54:00:12:34:56");
  EXPECT_THAT(backup.Aggregating, IsEmpty());
}

// Netlink attributes as the kernel lays them out.
std::string Attribute(uint16_t type, std::string_view value, bool nested = false) {
  // The length covers the four header bytes and the value but not the padding. A two-byte id gives
  // length 6 and takes up 8 bytes.
  const uint16_t length = static_cast<uint16_t>(4 + value.size());
  // The nested flag shares the 16 bits with the type, so a reader has to mask it off before
  // comparing types.
  const uint16_t tagged = nested ? (type | NLA_F_NESTED) : type;
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &length, 2);
  std::memcpy(bytes.data() + 2, &tagged, 2);
  bytes += value;
  bytes.resize(NLA_ALIGN(bytes.size()), '\0');
  return bytes;
}

// Host byte order, as the kernel writes the id.
std::string Id(uint16_t id) { return std::string(reinterpret_cast<const char*>(&id), 2); }

// The span points into the caller's bytes, which need to live just until the call returns.
std::optional<uint16_t> VLANOf(std::string_view bytes) {
  return VLANFromLinkInfo({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

TEST(VLANFromLinkInfo, ReadsOnlyWhatTheLengthsAllow) {
  const std::string vlan_data = Attribute(IFLA_INFO_DATA, Attribute(IFLA_VLAN_ID, Id(42)), true);
  const std::string kind = Attribute(IFLA_INFO_KIND, std::string("vlan\0", 5));
  std::string oversized = kind + vlan_data;
  // `kind` is padded to 12 bytes, so this index is the first byte of the data attribute's length.
  oversized[kind.size()] = static_cast<char>(0xff);  // The data's length passes the end.
  // Order does not matter between kind and data, and a repeated one replaces the former, while
  // inside the data the first id wins. The truncated case keeps the data's header and two bytes of
  // the 12 it claims. The shortest case is 8 + 10 bytes, where the final attribute has length 6
  // and no padding after it.
  const struct {
    std::string what;
    std::string bytes;
    std::optional<uint16_t> id;
  } cases[] = {
      {"a VLAN", kind + vlan_data, 42},
      {"the data first", vlan_data + kind, 42},
      {"nested flag on the data only", kind + vlan_data, 42},
      {"another kind", Attribute(IFLA_INFO_KIND, "veth") + vlan_data, std::nullopt},
      {"the last kind counts",
       kind + Attribute(IFLA_INFO_KIND, std::string("bond\0", 5)) + vlan_data, std::nullopt},
      {"the last data counts",
       kind + vlan_data + Attribute(IFLA_INFO_DATA, Attribute(IFLA_VLAN_ID, Id(7)), true), 7},
      {"the first id counts",
       kind + Attribute(IFLA_INFO_DATA,
                        Attribute(IFLA_VLAN_ID, Id(5)) + Attribute(IFLA_VLAN_ID, Id(6)), true),
       5},
      {"an id of one byte", kind + Attribute(IFLA_INFO_DATA, Attribute(IFLA_VLAN_ID, "x"), true),
       std::nullopt},
      {"no data", kind, std::nullopt},
      {"truncated", (kind + vlan_data).substr(0, kind.size() + 6), std::nullopt},
      {"an oversized length", oversized, std::nullopt},
      {"a length below the header", std::string("\x02\x00\x01\x00vlan", 8), std::nullopt},
      {"the shortest, unpadded at the end",
       std::string("\x08\x00\x01\x00vlan\x0a\x00\x02\x80\x06\x00\x01\x00\x09\x00", 18), 9},
      {"nothing", "", std::nullopt},
      {"three bytes", "\x08\x00\x01", std::nullopt},
  };
  for (const auto& [what, bytes, id] : cases) EXPECT_EQ(VLANOf(bytes), id) << what;
}

TEST(HostInterfaceJSON, ListsAddressesEvenWhenThereAreNone) {
  FakeSysfs sys;
  sys.Directory("eth9/device");
  // The list is set to empty, not left null, and that difference is what must show as [] in the
  // JSON.
  domain::HostInterface interface{.Name = "eth9",
                                  .Addresses = NullableList<std::string>::Empty()};
  DescribeFromSysfs(sys.Path(""), interface);
  EXPECT_EQ(json::Encode(interface), R"({"name":"eth9","addresses":[],"up":false,"kind":"physical"})");
}

}  // namespace
}  // namespace tormel::runtime
