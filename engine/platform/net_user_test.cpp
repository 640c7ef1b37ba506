/*
 * Checks a user-mode network backend from both of its ends: host sockets on one, hand-built
 * Ethernet frames on the other. The fixture configures the backend, attaches a fake guest and
 * sends a first ARP request for the gateway. What comes back passes through the guest, which
 * learns the gateway's MAC from ARP frames and stores the rest. The traffic tests then turn the
 * main loop until a predicate over that state holds.
 */
#include "engine/platform/net_user.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "engine/platform/big_lock.h"
#include "engine/platform/test_support.h"
#include "test/support/expect.h"
#include "test/support/loopback.h"

namespace tormel::engine {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGuestMac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr uint8_t kGuestIp[4] = {10, 0, 2, 15};
constexpr uint8_t kGatewayIp[4] = {10, 0, 2, 2};

// Network byte order, high byte first: 0x0806 is stored as 08 06. The frame must already hold both
// bytes.
void put16(Bytes& frame, size_t at, uint16_t value) {
  frame[at] = static_cast<uint8_t>(value >> 8);
  frame[at + 1] = static_cast<uint8_t>(value);
}
uint16_t get16(const Bytes& frame, size_t at) {
  return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]);
}

// The Internet checksum: big-endian 16-bit words are added, carries folded back in and the result
// inverted. Words 0xffff and 0x0002 add up to 0x10001, fold to 0x0002 and give 0xfffd. A caller
// passes the sum of words that are not in the data as `sum`.
uint16_t checksum(const uint8_t* data, size_t length, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (length % 2) sum += static_cast<uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

Bytes ethernet(const uint8_t* destination, uint16_t type) {
  Bytes frame(14);
  std::memcpy(frame.data(), destination, 6);
  std::memcpy(frame.data() + 6, kGuestMac, 6);
  put16(frame, 12, type);
  return frame;
}

// "Who has `target`? Tell the guest", or the guest's answer to such a question from `asker`.
Bytes arp(uint16_t operation, const uint8_t* target_mac, const uint8_t* target_ip) {
  static constexpr uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // A request is broadcast, as the owner of the address is still unknown; an answer goes straight
  // to the asker.
  Bytes frame = ethernet(operation == 1 ? kBroadcast : target_mac, 0x0806);
  const uint8_t header[8] = {0, 1, 8, 0, 6, 4, 0, static_cast<uint8_t>(operation)};
  frame.insert(frame.end(), header, header + 8);
  // The sender is the guest in both cases. Its MAC lands at offset 22 (14 + 8) and its IP at 28,
  // the target's at 32 and 38, for 42 bytes in all. Guest::receive reads incoming ARP by the same
  // offsets.
  frame.insert(frame.end(), kGuestMac, kGuestMac + 6);
  frame.insert(frame.end(), kGuestIp, kGuestIp + 4);
  frame.insert(frame.end(), target_mac, target_mac + 6);
  frame.insert(frame.end(), target_ip, target_ip + 4);
  return frame;
}

// A TCP SYN from the guest to the gateway's `port`, with correct checksums.
Bytes syn_to_gateway(const uint8_t* gateway_mac, uint16_t port) {
  Bytes frame = ethernet(gateway_mac, 0x0800);
  Bytes ip(20, 0);
  ip[0] = 0x45;
  put16(ip, 2, 40);
  ip[8] = 64;
  ip[9] = 6;
  std::memcpy(&ip[12], kGuestIp, 4);
  std::memcpy(&ip[16], kGatewayIp, 4);
  // Summed while the checksum field is still zero and after the other fields are set; a later
  // change to the header would make it wrong.
  put16(ip, 10, checksum(ip.data(), ip.size()));
  Bytes tcp(20, 0);
  put16(tcp, 0, 40000);
  put16(tcp, 2, port);
  tcp[7] = 1;          // sequence number
  tcp[12] = 5 << 4;    // header length
  tcp[13] = 0x02;      // SYN
  put16(tcp, 14, 65535);
  // The pseudo header: both addresses, the protocol and the TCP length.
  const uint32_t pseudo = 0x0a00 + 0x020f + 0x0a00 + 0x0202 + 6 + 20;
  put16(tcp, 16, checksum(tcp.data(), tcp.size(), pseudo));
  frame.insert(frame.end(), ip.begin(), ip.end());
  frame.insert(frame.end(), tcp.begin(), tcp.end());
  return frame;
}

// 34 bytes are the Ethernet header and an IPv4 header without options; the protocol is byte 9 of
// the latter, 14 + 9 = 23. The size is tested first so that a short frame is not indexed.
bool is_ipv4(const Bytes& frame, uint8_t protocol) {
  return frame.size() >= 34 && get16(frame, 12) == 0x0800 && frame[23] == protocol;
}

// A guest that answers the stack's ARP questions and keeps every other frame.
class Guest : public NetPeer {
 public:
  explicit Guest(NetdevUser& net) : net_(net) {}
  bool can_receive() const override { return true; }
  size_t receive(std::span<const uint8_t> data) override {
    Bytes frame(data.begin(), data.end());
    if (frame.size() >= 42 && get16(frame, 12) == 0x0806) {
      std::memcpy(gateway_mac, &frame[22], 6);
      // Only a request (operation 1) for the guest's own address is answered; a reply just updates
      // gateway_mac.
      if (get16(frame, 20) == 1 && std::memcmp(&frame[38], kGuestIp, 4) == 0) {
        const Bytes answer = arp(2, &frame[22], &frame[28]);
        const std::span<const uint8_t> pieces[] = {answer};
        net_.send(pieces);
      }
      return frame.size();
    }
    frames.push_back(std::move(frame));
    // The frame has been moved from by now, so the size comes from `data`.
    return data.size();
  }
  void send(const Bytes& frame) {
    const std::span<const uint8_t> pieces[] = {frame};
    net_.send(pieces);
  }

  // All zero until the first ARP frame arrives.
  uint8_t gateway_mac[6] = {};
  std::vector<Bytes> frames;

 private:
  NetdevUser& net_;
};

class UserTest : public ::testing::Test {
 protected:
  // Returns the first failure, or an empty string; the steps after a failure are skipped.
  std::string realize(Properties properties) {
    objects.add(net, "net0");
    std::string failure = configure(net, properties);
    EngineError error;
    if (failure.empty() && !net.attach(guest, error)) failure = error.message();
    // The guest asks for the gateway, as a guest's stack would, so that the stack knows it.
    static constexpr uint8_t kNobody[6] = {};
    if (failure.empty()) guest.send(arp(1, kNobody, kGatewayIp));
    return failure;
  }


  // Destruction runs in reverse, so the lock is held until the others are gone, and `net` outlives
  // the guest that refers to it.
  BigLockGuard lock;
  ObjectContainer objects;
  NetdevUser net;
  Guest guest{net};
};

// An empty protocol means TCP, and either address may be left out. Refused are port 0, a port
// above 65535, an unknown protocol, a three-part address, a missing "-" and a missing guest port.
TEST(HostForward, TakesTheLaunchersFormsAndRefusesTheRest) {
  const std::pair<const char*, bool> cases[] = {
      {"tcp:127.0.0.1:2222-:22", true}, {"udp::5353-:53", true},
      {":10.1.2.3:80-10.0.2.16:8080", true}, {"tcp:127.0.0.1:0-:22", false},
      {"tcp::70000-:22", false},         {"sctp::1-:2", false},
      {"tcp:1.2.3:5-:6", false},         {"tcp::5:6", false},
      {"tcp::5-:", false},
  };
  for (const auto& [text, valid] : cases) {
    HostForward forward;
    EngineError error;
    EXPECT_EQ(parse_value(text, forward, error), valid) << text;
    if (!valid) {
      EXPECT_EQ(error.message(),
                fmt::format("expects [tcp|udp]:[HOSTADDR]:HOSTPORT-[GUESTADDR]:GUESTPORT, not '{}'",
                            text));
    }
  }
  HostForward forward;
  EngineError error;
  ASSERT_TRUE(parse_value(":10.1.2.3:80-10.0.2.16:8080", forward, error));
  EXPECT_FALSE(forward.udp);
  // Addresses are kept in network order, ports in host order.
  EXPECT_EQ(forward.host_address, htonl(0x0a010203));
  EXPECT_EQ(forward.host_port, 80);
  EXPECT_EQ(forward.guest_address, htonl(0x0a000210));
  EXPECT_EQ(forward.guest_port, 8080);
}

TEST_F(UserTest, AHostConnectionToAForwardedPortReachesTheGuestAsASynToItsPort) {
  const test::LoopbackPort ports[2];
  ASSERT_EQ(realize({{"hostfwd", fmt::format("tcp:127.0.0.1:{}-:22", ports[0].number())},
                     {"hostfwd", fmt::format("udp::{}-:53", ports[1].number())}}),
            "");
  EXPECT_EQ(net.property("hostfwd").value_or(""),
            fmt::format("tcp:127.0.0.1:{}-:22,udp::{}-:53", ports[0].number(), ports[1].number()));

  const UniqueFd client = ports[0].Connect();
  auto syn_to_22 = [&] {
    return std::ranges::any_of(guest.frames, [](const Bytes& frame) {
      // With a 20-byte IP header, the destination address is at 30, the destination port at 36 and
      // the TCP flags at 47. Mask 0x12 covers SYN and ACK, so a SYN-ACK does not match.
      return is_ipv4(frame, 6) && std::memcmp(&frame[30], kGuestIp, 4) == 0 &&
             get16(frame, 36) == 22 && (frame[47] & 0x12) == 0x02;
    });
  };
  EXPECT_TRUE(turn_until(syn_to_22)) << "no SYN to port 22 reached the guest";
}

TEST_F(UserTest, AForwardThatCannotBeSetUpStopsTheStart) {
  test::LoopbackPort port;
  // Occupies the port first, so that the forward cannot have it.
  port.Listen();
  EXPECT_EQ(realize({{"hostfwd", fmt::format("tcp:127.0.0.1:{}-:22", port.number())}}),
            fmt::format("netdev 'net0': could not set up host forwarding rule "
                        "'tcp:127.0.0.1:{}-:22'",
                        port.number()));
}

// The gateway leads to the host, but never to its loopback services: the stack turns the SYN
// away and nothing connects to the listener at 127.0.0.1.
TEST_F(UserTest, AGuestSynToTheGatewayNeverReachesTheHostsLoopback) {
  const test::LoopbackPort port;
  // Non-blocking, so that the final accept4 returns at once when no connection is waiting.
  const UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int on = 1;
  setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port.number()),
                      .sin_addr = {htonl(INADDR_LOOPBACK)}};
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener.get(), 8), 0);

  ASSERT_EQ(realize({}), "");
  // The SYN below needs the gateway's MAC as its destination.
  ASSERT_TRUE(turn_until([&] { return guest.gateway_mac[0] != 0 || guest.gateway_mac[5] != 0; }))
      << "the gateway never answered";
  guest.send(syn_to_gateway(guest.gateway_mac, port.number()));
  auto turned_away = [&] {
    return std::ranges::any_of(guest.frames, [](const Bytes& frame) {
      // Either an ICMP message (protocol 1) or a TCP segment with RST (0x04) counts as a refusal.
      return is_ipv4(frame, 1) || (is_ipv4(frame, 6) && (frame[47] & 0x04) != 0);
    });
  };
  EXPECT_TRUE(turn_until(turned_away)) << "the SYN got no answer";
  // Gives a connection that is still on its way time to show up before the listener is checked.
  for (int i = 0; i < 20; ++i) main_loop_wait(10'000'000);
  EXPECT_LT(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC), 0)
      << "the guest reached 127.0.0.1";
}

}  // namespace
}  // namespace tormel::engine
