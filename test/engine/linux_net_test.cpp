// Debian's kernel with its virtio-net driver on the engine's network backends: user networking
// through libslirp (an address by DHCP, a server of the test reached through the stack's NAT,
// a host forwarding rule carrying a connection in, the host's loopback out of reach), and two
// guests on a real tormel-netswitch whose capture tshark reads.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "pkg/base/text.h"
#include "pkg/base/unix_socket.h"
#include "test/engine/linux_guest.h"
#include "test/engine/test_switch.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr Duration kBootPatience = 240s;

std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
const std::vector<std::string> kNetModules = {"virtio_net"};

// The address the private network gives the host besides its loopback.
constexpr std::string_view kHostAddress = "198.51.100.1";
constexpr uint16_t kServerPort = 7000;
constexpr uint16_t kForwardedPort = 7001;

// Runs `body` on a thread of its own in a network namespace of its own, with the loopback device
// up and kHostAddress on it: the fixed ports are free there, and whatever the guest reaches
// through the host is the test's own. The engines the body starts are in it too.
template <class Body>
void InPrivateNetwork(Body body) {
  std::string refused;
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      refused = fmt::format("no network namespace of our own: {}", strerror(errno));
      return;
    }
    try {
      RunTool({"ip", "link", "set", "lo", "up"});
      RunTool({"ip", "address", "add", fmt::format("{}/32", kHostAddress), "dev", "lo"});
      body();
    } catch (const std::runtime_error& failure) {
      ADD_FAILURE() << failure.what();
    }
  }).join();
  if (!refused.empty()) GTEST_SKIP() << refused;
}

UniqueFd ListenTcp(std::string_view address, uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int on = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{.sin_family = AF_INET, .sin_port = htons(port)};
  inet_pton(AF_INET, std::string(address).c_str(), &at.sin_addr);
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
      listen(fd.get(), 8) != 0) {
    throw std::runtime_error(fmt::format("listening on {}:{}: {}", address, port, strerror(errno)));
  }
  return fd;
}

// Reads until the peer closes, within the usual patience.
std::string ReadAll(int fd) {
  const Context ctx = Patiently();
  std::string all;
  char buffer[4096];
  for (;;) {
    const Result<size_t> got = ReadSome(ctx, fd, buffer);
    if (!got.ok()) throw std::runtime_error("reading: " + got.error().message());
    if (*got == 0) return all;
    all.append(buffer, *got);
  }
}

// The guest's side: an address by DHCP, a question to the test's server on the host, the same
// port on the gateway (which would be the host's loopback), then a listener for a forwarded
// connection.
constexpr std::string_view kUserNetworkScript = R"sh(
ip link set lo up
ip link set eth0 up
cat > /tmp/lease <<'END'
#!/bin/sh
[ "$1" = bound ] || exit 0
ip address add "$ip/$mask" dev "$interface"
ip route add default via "$router"
echo "lease $ip/$mask router $router"
END
chmod +x /tmp/lease
udhcpc -i eth0 -s /tmp/lease -q -n -t 10 || echo "no lease"
echo "ask-$((6*7))" | nc -w 10 198.51.100.1 7000; echo "server rc=$?"
echo probe | timeout 10 nc -w 10 10.0.2.2 7000; echo "gateway rc=$?"
nc -l -p 8080 -e sh -c 'echo "forwarded-in-$((7*8))"' &
sleep 1
echo "network checks done"
)sh";

TEST(LinuxNetwork, UserNetworkingLeasesAnAddressAndForwardsBothWaysButNotToTheHostsLoopback) {
  const Result<LinuxGuest> guest =
      PrepareLinuxGuest({.modules = kNetModules, .init = std::string(kUserNetworkScript)});
  if (guest.Is(ErrNoArchive)) GTEST_SKIP() << guest.error();
  ASSERT_TRUE(guest.ok()) << guest.error();

  InPrivateNetwork([&] {
    const UniqueFd server = ListenTcp(kHostAddress, kServerPort);
    // The guest must not get here: the gateway's port is this one on the host's loopback.
    const UniqueFd loopback = ListenTcp("127.0.0.1", kServerPort);
    std::future<std::string> asked = std::async(std::launch::async, [&] {
      const UniqueFd connection = Must(Accept(Context().WithTimeout(kBootPatience), server.get()));
      const Context ctx = Patiently();
      std::string question;
      char buffer[256];
      while (!question.ends_with("\n")) {
        const size_t got = Must(ReadSome(ctx, connection.get(), buffer));
        if (got == 0) break;
        question.append(buffer, got);
      }
      Must(WriteAll(ctx, connection.get(), "served-by-the-host\n"));
      return question;
    });

    RunningLinuxGuest running(
        *guest, {"-netdev",
                 fmt::format("user,id=n0,hostfwd=tcp:127.0.0.1:{}-:8080", kForwardedPort),
                 "-device", "virtio-net-ccw,netdev=n0,devno=fe.0.0700,mac=02:00:00:00:00:0a"});
    const std::string console = running.ReadUntil("network checks done", kBootPatience);
    EXPECT_THAT(console, HasSubstr("lease 10.0.2.15/24 router 10.0.2.2"));
    EXPECT_EQ(asked.get(), "ask-42\n");
    EXPECT_THAT(console, HasSubstr("served-by-the-host"));
    EXPECT_THAT(console, HasSubstr("server rc=0"));
    EXPECT_THAT(console, HasSubstr("gateway rc=1"));
    const UniqueFd reached(accept4(loopback.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_FALSE(reached.valid()) << "the guest reached the host's loopback";

    // A host connection comes in through the forwarding rule.
    UniqueFd in(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{.sin_family = AF_INET, .sin_port = htons(kForwardedPort)};
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(in.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0)
        << strerror(errno);
    EXPECT_EQ(ReadAll(in.get()), "forwarded-in-56\n");
  });
}

// The driver unloaded and loaded again, then the device set offline and online: each time the
// interface comes back and leases its address anew.
constexpr std::string_view kReloadScript = R"sh(
cat > /tmp/lease <<'END'
#!/bin/sh
[ "$1" = bound ] || exit 0
ip address add "$ip/$mask" dev "$interface"
echo "leased $ip"
END
chmod +x /tmp/lease
lease() {
  ip link set eth0 up && udhcpc -i eth0 -s /tmp/lease -q -n -t 10 || echo "no lease"
}
lease
rmmod virtio_net && insmod /lib/modules/virtio_net.ko && lease
echo 0 > /sys/bus/ccw/devices/0.0.0700/online
echo 1 > /sys/bus/ccw/devices/0.0.0700/online
for i in $(seq 30); do [ -e /sys/class/net/eth0 ] && break; sleep 1; done
lease
echo "reload checks done"
)sh";

TEST(LinuxNetwork, TheDriverReloadsAndTheDeviceGoesOfflineAndOnlineAgain) {
  const Result<LinuxGuest> guest =
      PrepareLinuxGuest({.modules = kNetModules, .init = std::string(kReloadScript)});
  if (guest.Is(ErrNoArchive)) GTEST_SKIP() << guest.error();
  ASSERT_TRUE(guest.ok()) << guest.error();
  try {
    RunningLinuxGuest running(*guest, {"-netdev", "user,id=n0", "-device",
                                       "virtio-net-ccw,netdev=n0,devno=fe.0.0700"});
    const std::string console = running.ReadUntil("reload checks done", kBootPatience);
    size_t leases = 0;
    for (size_t at = 0; (at = console.find("leased 10.0.2.15", at)) != std::string::npos; ++at) {
      ++leases;
    }
    EXPECT_EQ(leases, 3u) << console;
    // The driver withdraws its indicators as it goes, and selects its revision as it comes.
    EXPECT_THAT(console, Not(HasSubstr("Failed to deregister indicators")));
    EXPECT_THAT(console, Not(HasSubstr("SET_VQ failed")));
  } catch (const std::runtime_error& failure) {
    FAIL() << failure.what();
  }
}

// Both guests run this: the last byte of the MAC gives the address. The first (…:0a) pings the
// second until it answers and then sends it a line over TCP, which the second prints, and 8 MiB
// of random bytes, whose digests both print.
constexpr std::string_view kSwitchScript = R"sh(
last=$(cut -d: -f6 /sys/class/net/eth0/address)
me=192.168.77.$((0x$last))
ip link set eth0 up
if [ "$last" = 0a ]; then
  ip address add $me/24 dev eth0
  tries=0
  until ping -c 1 -W 1 192.168.77.11 > /dev/null; do
    tries=$((tries+1)); [ $tries -lt 120 ] || break
  done
  echo "ping from $me: $tries lost"
  echo "over-the-switch" | nc -w 10 192.168.77.11 9000; echo "sent rc=$?"
  dd if=/dev/urandom of=/tmp/bulk bs=64k count=128 2> /dev/null
  echo "bulk sent $(md5sum < /tmp/bulk)"
  nc -w 10 192.168.77.11 9001 < /tmp/bulk; echo "bulk rc=$?"
else
  # A listener in the background reads the end of its standard input at once and would close
  # early: what arrives goes to a program of its own instead.
  nc -l -p 9000 -e sh -c 'cat > /tmp/got' &
  nc -l -p 9001 -e sh -c 'md5sum > /tmp/bulk' &
  sleep 1
  ip address add $me/24 dev eth0
  wait
  echo "received: $(cat /tmp/got)"
  echo "bulk received $(cat /tmp/bulk)"
fi
echo "switch checks done"
)sh";

TEST(LinuxNetwork, TwoGuestsExchangeFramesThroughTheSwitchWhoseCaptureHoldsThem) {
  const Result<LinuxGuest> guest =
      PrepareLinuxGuest({.modules = kNetModules, .init = std::string(kSwitchScript)});
  if (guest.Is(ErrNoArchive)) GTEST_SKIP() << guest.error();
  ASSERT_TRUE(guest.ok()) << guest.error();

  const TempDir dir;
  TestSwitch netswitch(dir);
  ASSERT_TRUE(netswitch.Listening()) << netswitch.output();
  const auto devices = [&](std::string_view name, std::string_view mac) {
    return std::vector<std::string>{
        "-netdev",
        fmt::format("dgram,id=n0,local.type=unix,local.path={},remote.type=unix,remote.path={}",
                    netswitch.Port(name), netswitch.socket()),
        "-device", fmt::format("virtio-net-ccw,netdev=n0,devno=fe.0.0700,mac={}", mac)};
  };
  try {
    RunningLinuxGuest a(*guest, devices("a", "02:00:00:00:00:0a"));
    RunningLinuxGuest b(*guest, devices("b", "02:00:00:00:00:0b"));
    const std::string a_console = a.ReadUntil("switch checks done", kBootPatience);
    const std::string b_console = b.ReadUntil("switch checks done", kBootPatience);
    EXPECT_THAT(a_console, HasSubstr("sent rc=0"));
    EXPECT_THAT(b_console, HasSubstr("received: over-the-switch"));
    EXPECT_THAT(a_console, HasSubstr("bulk rc=0"));
    // Every byte of the bulk came across, in order.
    const auto digest = [](const std::string& console, std::string_view label) {
      const size_t at = console.find(label);
      return at == std::string::npos ? std::string() : console.substr(at + label.size(), 32);
    };
    const std::string sent = digest(a_console, "bulk sent ");
    EXPECT_EQ(sent.size(), 32u) << a_console;
    EXPECT_EQ(digest(b_console, "bulk received "), sent) << b_console;
  } catch (const std::runtime_error& failure) {
    FAIL() << failure.what();
  }

  const std::string capture = netswitch.Stop();
  // The echo request that was answered, and the line, each way through the switch.
  const std::string pings =
      RunTool({"tshark", "-r", capture, "-Y", "icmp.type == 0 || icmp.type == 8", "-T", "fields",
               "-e", "eth.src", "-e", "ip.src", "-e", "ip.dst", "-e", "icmp.type"});
  EXPECT_THAT(pings, HasSubstr("02:00:00:00:00:0a\t192.168.77.10\t192.168.77.11\t8\n"));
  EXPECT_THAT(pings, HasSubstr("02:00:00:00:00:0b\t192.168.77.11\t192.168.77.10\t0\n"));
  const std::string payloads = RunTool(
      {"tshark", "-r", capture, "-Y", "tcp.len > 0", "-T", "fields", "-e", "tcp.payload"});
  EXPECT_THAT(payloads, HasSubstr(HexEncode(AsBytes("over-the-switch\n"))));
}

}  // namespace
}  // namespace tormel::test
