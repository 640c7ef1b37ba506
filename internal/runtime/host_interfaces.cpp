/*
 * Lists the host's network interfaces by joining several kernel sources. ReadHostInterfaces takes
 * names and indexes from if_nameindex, VLAN IDs from one netlink dump, addresses from getifaddrs,
 * and flags, MTU and MAC from ioctls. DescribeFromSysfs then decides the kind and adds what
 * belongs to it, with BondFactsOf reading the bonding files. VLAN IDs are matched by index, the
 * rest by name. Loopback and TAP devices are not listed, but TAPs are counted for the interface
 * they are attached to. The sources are read one after another, so an interface may vanish in
 * between; a fact that cannot be read is mostly left empty.
 */
#include "internal/runtime/host_interfaces.h"

#include <ifaddrs.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>

#include "pkg/base/defer.h"
#include "pkg/base/fd.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"
#include "pkg/netaddr/netaddr.h"

namespace tormel::runtime {
namespace {

constexpr std::string_view kSysClassNet = "/sys/class/net";

// The address may be null or of another family, such as the link-layer entries of getifaddrs; both
// give no value. The bytes are taken over in network order, as they are stored.
std::optional<netaddr::IP> IPOf(const sockaddr* address) {
  if (address && address->sa_family == AF_INET) {
    const in_addr& v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return netaddr::IP::FromV4(std::bit_cast<std::array<uint8_t, sizeof v4>>(v4));
  }
  if (address && address->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return netaddr::IP::FromV6(std::bit_cast<std::array<uint8_t, sizeof v6>>(v6));
  }
  return std::nullopt;
}

// Counts the set bits, which equals the prefix length only for a contiguous mask: bytes 255, 255,
// 240, 0 give 8 + 8 + 4 = 20.
int PrefixLength(const netaddr::IP& mask) {
  int bits = 0;
  for (uint8_t byte : mask.bytes()) bits += std::popcount(byte);
  return bits;
}

// Does not follow a symbolic link at the end.
bool EntryExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Bonding files put a name before its number: "802.3ad 4" becomes "802.3ad". Empty text stays
// empty, so a missing file gives an empty fact.
std::string FirstWord(std::string_view text) {
  const std::vector<std::string_view> words = Fields(text);
  return words.empty() ? "" : std::string(words[0]);
}

// TUN devices have the flags too; only those with IFF_TAP carry Ethernet frames for a guest.
bool IsTap(const std::string& directory, const FileReader& read) {
  const std::string flags = read(JoinPath(directory, "tun_flags"));
  if (flags.empty()) return false;
  const std::string_view digits = flags.starts_with("0x") ? std::string_view(flags).substr(2) : flags;
  const std::optional<uint32_t> value = ParseInt<uint32_t>(digits, 16);
  // IFF_TAP is 0x0002, so flags of 0x1002 mark a TAP device and 0x1001 do not.
  return value && (*value & IFF_TAP) != 0;
}

// The attributes of one netlink attribute stream, with every length checked against what is
// left: 16-bit length (header included) and 16-bit type in host order, values padded to 4.
template <class Visit>
void WalkAttributes(std::span<const uint8_t> bytes, const Visit& visit) {
  while (bytes.size() >= sizeof(nlattr)) {
    nlattr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    // A length below the header size would make the value's size wrap around, and a length of zero
    // would keep the loop on the same spot forever.
    if (header.nla_len < sizeof header || header.nla_len > bytes.size()) return;
    // The mask removes the nested and byte-order flags, which share the 16 bits with the type.
    visit(static_cast<uint16_t>(header.nla_type & NLA_TYPE_MASK),
          bytes.subspan(sizeof header, header.nla_len - sizeof header));
    const size_t padded = NLA_ALIGN(header.nla_len);
    // The last attribute may come without its padding: a length of 6 pads to 8 although only 6
    // bytes are left.
    if (padded >= bytes.size()) return;
    bytes = bytes.subspan(padded);
  }
}

// The index finds the VLAN ID, the name finds addresses and the sysfs directory.
struct Device {
  int index;
  std::string name;
};

std::vector<Device> KernelInterfaces() {
  std::vector<Device> devices;
  struct if_nameindex* list = if_nameindex();
  if (!list) return devices;
  Defer release([&] { if_freenameindex(list); });
  // The list has no count; it ends with an entry of index 0 and a null name.
  for (const struct if_nameindex* entry = list; entry->if_index != 0 && entry->if_name; ++entry) {
    devices.push_back({static_cast<int>(entry->if_index), entry->if_name});
  }
  return devices;
}

// Reads six bytes, as unsigned so that values above 0x7f print as two digits. All zeros means no
// address and gives an empty string.
std::string MACText(const sockaddr& hardware) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(hardware.sa_data);
  if (std::all_of(bytes, bytes + 6, [](uint8_t byte) { return byte == 0; })) return "";
  std::vector<std::string> parts;
  for (int i = 0; i < 6; ++i) parts.push_back(fmt::format("{:02x}", bytes[i]));
  return Join(parts, ":");
}

}  // namespace

// A file that cannot be read looks the same as an empty one. Callers depend on this, since many
// attributes exist only for some kinds of interface.
std::string ReadTrimmed(const std::string& path) {
  const Result<std::string> content = ReadFile(path);
  return content.ok() ? std::string(Trim(*content)) : "";
}

// Takes the content of an IFLA_LINKINFO attribute. Kind and data are collected first and judged
// afterwards, so their order does not matter.
std::optional<uint16_t> VLANFromLinkInfo(std::span<const uint8_t> info) {
  std::string kind;
  std::span<const uint8_t> data;
  bool has_data = false;
  WalkAttributes(info, [&](uint16_t type, std::span<const uint8_t> value) {
    if (type == IFLA_INFO_KIND) {
      kind.assign(reinterpret_cast<const char*>(value.data()), value.size());
      while (!kind.empty() && kind.back() == '\0') kind.pop_back();
    } else if (type == IFLA_INFO_DATA) {
      data = value;
      has_data = true;
    }
  });
  // The numbers of the attributes inside the data depend on the kind, so they may be read as VLAN
  // attributes only once the kind is known.
  if (kind != "vlan" || !has_data) return std::nullopt;
  std::optional<uint16_t> id;
  WalkAttributes(data, [&](uint16_t type, std::span<const uint8_t> value) {
    // The first ID wins. It is copied out because the buffer gives no promise of alignment.
    if (type == IFLA_VLAN_ID && value.size() >= 2 && !id) {
      uint16_t number;
      std::memcpy(&number, value.data(), sizeof number);
      id = number;
    }
  });
  return id;
}

// Maps interface index to VLAN ID. It reports no error: whatever goes wrong, the IDs gathered so
// far are returned, and interfaces without an entry simply show no ID.
std::map<int32_t, uint16_t> VLANIDs() {
  std::map<int32_t, uint16_t> ids;
  const UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket.valid()) return ids;
  struct {
    nlmsghdr header;
    ifinfomsg link;
  } request{};
  request.header = {.nlmsg_len = sizeof request,
                    .nlmsg_type = RTM_GETLINK,
                    .nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP,
                    .nlmsg_seq = 1};
  request.link.ifi_family = AF_UNSPEC;
  if (send(socket.get(), &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) {
    return ids;
  }
  std::vector<uint8_t> buffer(1 << 16);
  // The answer to a dump may be spread over several datagrams with several messages in each. The
  // loop goes on until the kernel sends its end or error message, or receiving fails.
  for (;;) {
    const ssize_t received = recv(socket.get(), buffer.data(), buffer.size(), 0);
    if (received <= 0) return ids;
    std::span<const uint8_t> rest(buffer.data(), static_cast<size_t>(received));
    while (rest.size() >= sizeof(nlmsghdr)) {
      nlmsghdr header;
      std::memcpy(&header, rest.data(), sizeof header);
      if (header.nlmsg_len < sizeof header || header.nlmsg_len > rest.size()) return ids;
      if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) return ids;
      const std::span<const uint8_t> payload =
          rest.subspan(sizeof header, header.nlmsg_len - sizeof header);
      if (header.nlmsg_type == RTM_NEWLINK && payload.size() >= sizeof(ifinfomsg)) {
        ifinfomsg link;
        std::memcpy(&link, payload.data(), sizeof link);
        // The attributes begin after the aligned link header. The offset is limited to the
        // payload's size, because a subspan that starts past the end is undefined.
        WalkAttributes(payload.subspan(NLMSG_ALIGN(sizeof link) <= payload.size()
                                           ? NLMSG_ALIGN(sizeof link)
                                           : payload.size()),
                       [&](uint16_t type, std::span<const uint8_t> value) {
                         if (type != IFLA_LINKINFO) return;
                         if (const auto id = VLANFromLinkInfo(value)) ids[link.ifi_index] = *id;
                       });
      }
      const size_t padded = NLMSG_ALIGN(header.nlmsg_len);
      // Leaves only the inner loop: this datagram is used up and the next one is received.
      if (padded >= rest.size()) break;
      rest = rest.subspan(padded);
    }
  }
}

// Expects the directory of the bond itself. The members' directories are looked up beside it,
// under the same parent.
domain::BondFacts BondFactsOf(const std::string& directory, const FileReader& read) {
  auto file = [&](std::string_view name) { return read(JoinPath(directory, "bonding", name)); };
  domain::BondFacts bond{
      .Mode = FirstWord(file("mode")),
      .Active = file("active_slave"),
      .MIIMon = ParseInt<int64_t>(file("miimon")).value_or(0),
      .LACPRate = FirstWord(file("lacp_rate")),
      .HashPolicy = FirstWord(file("xmit_hash_policy")),
  };
  const std::string slaves = file("slaves");
  for (const std::string_view member : Fields(slaves)) bond.Members.emplace_back(member);
  const std::string partner = file("ad_partner_mac");
  // An all-zero address stands for no partner, so PartnerMAC keeps its default.
  if (partner != "00:00:00:00:00:00") bond.PartnerMAC = partner;
  // Aggregating stays empty for other modes, since the aggregator files are only consulted for
  // 802.3ad.
  if (bond.Mode != "802.3ad") return bond;
  const std::string aggregator = file("ad_aggregator");
  const std::string base = DirName(directory);
  for (const std::string& member : bond.Members) {
    const std::string slave = JoinPath(base, member, "bonding_slave");
    const std::optional<uint32_t> state =
        ParseInt<uint32_t>(read(JoinPath(slave, "ad_partner_oper_port_state")));
    if (!state) continue;
    // Bit 0x08 must be set and bit 0x40 clear: a state of 61 (0x3d) passes, 77 (0x4d) fails
    // because of 0x40.
    const bool synchronized = (*state & 0x08) != 0 && (*state & 0x40) == 0;
    // The member must also be in the bond's current aggregator. Without the test for empty, two
    // unreadable files would compare equal and count as a match.
    if (synchronized && !aggregator.empty() &&
        read(JoinPath(slave, "ad_aggregator_id")) == aggregator) {
      bond.Aggregating.push_back(member);
    }
  }
  return bond;
}

// Name must be set beforehand, as it selects the directory. An MTU that is already known is kept,
// and the file is read only when it is 0.
void DescribeFromSysfs(const std::string& base, domain::HostInterface& interface,
                       const FileReader& read) {
  const std::string directory = JoinPath(base, interface.Name);
  auto file = [&](std::string_view name) { return read(JoinPath(directory, name)); };
  interface.LinkState = file("operstate");
  // The file may be unreadable or hold -1 when the speed is unknown; only a positive number is
  // taken.
  if (const auto speed = ParseInt<int64_t>(file("speed")); speed && *speed > 0) {
    interface.SpeedMbps = *speed;
  }
  if (interface.MTU == 0) interface.MTU = ParseInt<int64_t>(file("mtu")).value_or(0);
  std::error_code error;
  // The link exists only while the interface belongs to a bridge, bond or other master; its last
  // component is the master's name.
  const std::filesystem::path master = std::filesystem::read_symlink(JoinPath(directory, "master"), error);
  if (!error) interface.Master = master.filename();

  std::string device_type;
  // Kept in a variable because the lines from Split are views into it.
  const std::string uevent = file("uevent");
  for (const std::string_view line : Split(uevent, '\n')) {
    if (line.starts_with("DEVTYPE=")) device_type = std::string(line.substr(8));
  }
  // The first match decides, and the kind chosen here selects which details are read below. The
  // general "device" test comes after the specific ones, and what matches nothing is virtual.
  if (IsTap(directory, read)) {
    interface.Kind = "tap";
  } else if (EntryExists(JoinPath(directory, "bridge"))) {
    interface.Kind = "bridge";
  } else if (EntryExists(JoinPath(directory, "bonding"))) {
    interface.Kind = "bond";
  } else if (device_type == "vlan") {
    interface.Kind = "vlan";
  } else if (EntryExists(JoinPath(directory, "device"))) {
    interface.Kind = "physical";
  } else {
    interface.Kind = "virtual";
  }

  if (interface.Kind == "bridge") {
    // A missing file and "0" both mean off; any other value counts as on.
    const std::string stp = file("bridge/stp_state");
    interface.Bridge = domain::BridgeFacts{.STP = !stp.empty() && stp != "0",
                                           .VLANAware = file("bridge/vlan_filtering") == "1"};
    // When the directory cannot be opened, the error overload gives an end iterator and the loop
    // does not run.
    for (const auto& entry : std::filesystem::directory_iterator(JoinPath(directory, "brif"), error)) {
      const std::string port = entry.path().filename();
      // TAP ports are left out here because ReadHostInterfaces reports them as a number in
      // GuestPorts.
      if (!IsTap(JoinPath(base, port), read)) interface.Ports.push_back(port);
    }
  } else if (interface.Kind == "bond") {
    interface.Bond = BondFactsOf(directory, read);
  } else if (interface.Kind == "vlan") {
    // Bridges and bonds have such links too, one per port.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
      const std::string name = entry.path().filename();
      // The link "lower_eth0" names the parent: dropping the 6 characters of the prefix leaves
      // "eth0".
      if (name.starts_with("lower_")) interface.Parent = name.substr(6);
    }
  }
}

std::vector<domain::HostInterface> ReadHostInterfaces() {
  std::vector<domain::HostInterface> listed;
  const std::vector<Device> devices = KernelInterfaces();
  if (devices.empty()) return listed;
  const std::map<int32_t, uint16_t> vlans = VLANIDs();

  std::multimap<std::string, std::string> addresses;  // By interface name, in the kernel's order.
  ifaddrs* entries = nullptr;
  if (getifaddrs(&entries) == 0) {
    for (const ifaddrs* entry = entries; entry; entry = entry->ifa_next) {
      const auto address = IPOf(entry->ifa_addr), mask = IPOf(entry->ifa_netmask);
      // Entries without an IP address or without a mask cannot be written as address and prefix.
      if (!address || !mask) continue;
      addresses.emplace(entry->ifa_name,
                        fmt::format("{}/{}", address->String(), PrefixLength(*mask)));
    }
    freeifaddrs(entries);
  }

  // Carries no traffic; the interface ioctls just need some socket to be called on.
  const UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  std::map<std::string, int64_t> taps;
  for (const Device& device : devices) {
    // Zeroed first, so that a name cut to IFNAMSIZ - 1 characters still ends in a null byte.
    ifreq request{};
    std::strncpy(request.ifr_name, device.name.c_str(), IFNAMSIZ - 1);
    // Fails when the interface has gone since it was listed; it is then left out.
    if (ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) continue;
    if (request.ifr_flags & IFF_LOOPBACK) continue;
    domain::HostInterface interface{.Name = device.name,
                                    .Addresses = NullableList<std::string>::Empty(),
                                    .Up = (request.ifr_flags & IFF_UP) != 0};
    // The results of these ioctls share one union in the request. The flags had to be read before
    // this call overwrites them, while the name stays in place for the next one.
    if (ioctl(control.get(), SIOCGIFMTU, &request) == 0) interface.MTU = request.ifr_mtu;
    if (ioctl(control.get(), SIOCGIFHWADDR, &request) == 0) {
      interface.MAC = MACText(request.ifr_hwaddr);
    }
    const auto [first, last] = addresses.equal_range(device.name);
    for (auto it = first; it != last; ++it) interface.Addresses.push_back(it->second);
    DescribeFromSysfs(std::string(kSysClassNet), interface);
    if (const auto vlan = vlans.find(device.index); vlan != vlans.end()) {
      interface.VLANID = vlan->second;
    }
    if (interface.Kind == "tap") {
      // Counted under the master's name, which may be that of an interface not reached yet. A TAP
      // without a master is counted nowhere.
      if (!interface.Master.empty()) ++taps[interface.Master];
      continue;
    }
    listed.push_back(std::move(interface));
  }
  // Has to wait until all devices are seen, since TAPs may come after their bridge. An interface
  // with no TAPs gets 0 from the newly made map entry.
  for (domain::HostInterface& interface : listed) interface.GuestPorts = taps[interface.Name];
  return listed;
}

}  // namespace tormel::runtime
