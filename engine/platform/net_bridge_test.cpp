/*
 * Starts the bridge netdev with a test helper program and checks what the helper was given, which
 * errors come back and whether frames cross a real bridge. The fixture copies the helper into a
 * temporary directory, and the two talk through files there: a test writes `refuse` or `tap`
 * before the start and reads `arguments` after it. The frame test needs a network namespace, so
 * the last test runs this same binary again under unshare, with an environment variable that lets
 * the inner test go ahead.
 */
#include "engine/platform/net_bridge.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "engine/platform/big_lock.h"
#include "engine/platform/test_support.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::engine {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;

// Set in the child's environment by the last test. Without it the inner test skips, so an ordinary
// run adds no bridge to the host's own network.
constexpr std::string_view kInside = "TORMEL_TEST_IN_NETNS";

class Adapter : public NetPeer {
 public:
  bool can_receive() const override { return true; }
  size_t receive(std::span<const uint8_t> frame) override {
    // The span does not own its bytes, so they are copied for checks made after the call.
    frames.emplace_back(frame.begin(), frame.end());
    return frame.size();
  }
  std::vector<Bytes> frames;
};

// What the test helper was started with, one list of words per start.
std::vector<std::vector<std::string>> helper_starts(const TempDir& dir) {
  // The list stays empty when there is no `arguments` file, that is, when no start was recorded.
  std::vector<std::vector<std::string>> starts;
  const Result<std::string> text = ReadFile(dir.Path("arguments"));
  if (!text.ok()) return starts;
  // One line is one start and a NUL ends each word but the last, as no argument can contain a NUL:
  // "helper\0--br=br0\0--fd=3\n" gives one list of three words. The final newline is trimmed so
  // that it does not count as a further start.
  for (const std::string_view line : Split(TrimRight(*text, "\n"), '\n')) {
    std::vector<std::string> words;
    for (const std::string_view word : Split(line, '\0')) words.emplace_back(word);
    starts.push_back(std::move(words));
  }
  return starts;
}

// Members are destroyed in reverse order, so `lock` comes first to be held until the netdev is
// gone, and `dir` must precede `helper`, which is built from it. The adapter goes before the
// netdev it was attached to.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    std::filesystem::copy_file(BuiltProgram("tormel-test-bridge-helper"), helper);
  }

  // Gives "" on success, else the message of the first step that failed; attach is not tried after
  // a failed configure. The netdev is added as "net0" first because the messages carry that name.
  std::string realize(Properties properties) {
    objects.add(net, "net0");
    std::string failure = configure(net, properties);
    EngineError error;
    if (failure.empty() && !net.attach(adapter, error)) failure = error.message();
    return failure;
  }

  BigLockGuard lock;
  TempDir dir;
  const std::string helper = dir.Path("helper");
  ObjectContainer objects;
  NetdevBridge net;
  Adapter adapter;
};

// The helper text is split into words and run as they are: quotes group, and nothing a shell
// would act on (`;`, `$(...)`) is acted on.
TEST_F(BridgeTest, TheHelperRunsAsWordsWithTheBridgeAndSocketAdded) {
  // A shell would run the touch and leave the file `ran` behind, which is what the check for that
  // file looks for.
  const std::string bridge = "br;$(touch " + dir.Path("ran") + ")";
  ASSERT_EQ(realize({{"br", bridge}, {"helper", helper + " --vlan=10 '--trunks=20-22;30'"}}), "");
  // The quotes are gone but kept "--trunks=20-22;30" in one word, and the two added words come
  // last.
  EXPECT_THAT(helper_starts(dir),
              ::testing::ElementsAre(::testing::ElementsAre(
                  helper, "--vlan=10", "--trunks=20-22;30", "--br=" + bridge, "--fd=3")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("ran")));
  // The property reads back as it was typed, quotes included, not rebuilt from the words.
  EXPECT_EQ(net.property("helper").value_or(""), helper + " --vlan=10 '--trunks=20-22;30'");
}

TEST_F(BridgeTest, AHelperThatFailsOrPassesNothingStopsTheStart) {
  std::error_code ignored;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  const std::string installed = NetdevBridge::default_helper(self);
  // With this file present the helper fails, and its text ends the first expected message.
  dir.Write("refuse", "no bridge br0 here\n");
  using Settings = std::vector<std::pair<std::string, std::string>>;
  // The first four cases get as far as starting a helper. The third names none, so it expects the
  // installed path, and it holds only while no helper exists there.
  const std::pair<Settings, std::string> cases[] = {
      {{{"br", "br0"}, {"helper", helper}},
       "netdev 'net0': bridge helper " + helper + " failed (exit status 1): no bridge br0 here"},
      {{{"br", "br0"}, {"helper", "/no/such/helper --vlan=3"}},
       "netdev 'net0': bridge helper: fork/exec /no/such/helper: no such file or directory"},
      {{{"br", "br0"}}, "netdev 'net0': bridge helper: fork/exec " + installed +
                            ": no such file or directory"},
      {{{"br", "br0"}, {"helper", "/bin/true"}},
       "netdev 'net0': bridge helper /bin/true passed no tap descriptor"},
      {{{"helper", helper}}, "netdev 'net0': a bridge netdev needs br"},
      {{{"helper", "'" + helper}}, "property 'helper' has a quote that is not closed"},
  };
  for (const auto& [settings, message] : cases) {
    // A new netdev for each case, so that no property set by one case reaches the next.
    NetdevBridge fresh;
    ObjectContainer container;
    container.add(fresh, "net0");
    EngineError error;
    bool done = true;
    // Nothing more is set after the first failure, so `error` still holds that message at the
    // comparison.
    for (const auto& [name, value] : settings) done = done && fresh.set_property(name, value, error);
    done = done && fresh.realize(error);
    EXPECT_FALSE(done) << message;
    EXPECT_EQ(error.message(), message);
  }
  // A binary at /opt/x/bin/engine gives /opt/x/libexec/qemu-bridge-helper.
  EXPECT_EQ(installed, std::filesystem::path(self).parent_path().parent_path() / "libexec/qemu-bridge-helper");
}

// Runs inside a network namespace of its own (see the next test), where the helper makes a real
// tap and joins it to an iproute2 bridge.
TEST_F(BridgeTest, InANamespaceFramesCrossTheBridgeBothWays) {
  if (!getenv(std::string(kInside).c_str())) GTEST_SKIP() << "runs inside its own namespace";
  RunTool({"ip", "link", "add", "tbr0", "type", "bridge"});
  RunTool({"ip", "link", "set", "tbr0", "up"});
  // Must exist before realize, which is what starts the helper.
  dir.Write("tap", "");
  ASSERT_EQ(realize({{"br", "tbr0"}, {"helper", helper}}), "");

  const int index = static_cast<int>(if_nametoindex("tbr0"));
  const UniqueFd packets(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL)));
  // Binding to the bridge's index limits the socket to packets on tbr0.
  sockaddr_ll address{.sll_family = AF_PACKET, .sll_protocol = htons(ETH_P_ALL), .sll_ifindex = index};
  ASSERT_EQ(bind(packets.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // A broadcast frame: six 0xff bytes, a source address ending in `source`, then the type 0x88
  // 0xb5 that `ours` looks for, filled up to 60 bytes.
  auto frame_from = [](uint8_t source, uint8_t fill) {
    Bytes frame = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, source, 0x88, 0xb5};
    frame.resize(60, fill);
    return frame;
  };
  auto ours = [](const Bytes& frame) { return frame.size() >= 14 && frame[12] == 0x88 && frame[13] == 0xb5; };

  // From the guest to the bridge.
  const Bytes out = frame_from(1, 0xa1);
  // Split as 20 and 40 bytes, so the test also shows that the pieces leave as one frame.
  const std::span<const uint8_t> pieces[] = {std::span(out).first(20), std::span(out).subspan(20)};
  net.send(pieces);
  Bytes seen(2048);
  // Each try reads one packet and drops it if it is foreign, since the kernel may send its own
  // traffic on the bridge. The sign of `got` is tested before it is used as a length.
  const bool arrived = Eventually([&] {
    const ssize_t got = recv(packets.get(), seen.data(), seen.size(), MSG_DONTWAIT);
    return got >= 0 && ours(Bytes(seen.begin(), seen.begin() + got)) &&
           Bytes(seen.begin(), seen.begin() + got) == out;
  });
  EXPECT_TRUE(arrived) << "the bridge never saw the guest's frame";

  // From the bridge to the guest.
  const Bytes in = frame_from(2, 0xb2);
  ASSERT_EQ(sendto(packets.get(), in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&address),
                   sizeof address),
            static_cast<ssize_t>(in.size()));
  // Exactly one copy must arrive. The main loop has to turn for this, as the tap is read from
  // there.
  auto received = [&] { return std::ranges::count(adapter.frames, in) == 1; };
  EXPECT_TRUE(turn_until(received)) << "the guest never got the bridge's frame";
  EXPECT_EQ(net.lost(), 0u);
}

// Root only: the case above in a network namespace of its own, which ends with the process.
TEST(Bridge, FramesCrossARealBridgeInANetworkNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  Command command = ToolCommand({"unshare", "--net", self,
                                 "--gtest_filter=BridgeTest.InANamespaceFramesCrossTheBridgeBothWays"});
  command.env.push_back(fmt::format("{}=1", kInside));
  const CommandOutput run = Must(RunCommand(Patiently(), command, {}, OutputStreams::kMerged));
  EXPECT_TRUE(run.status.success()) << run.out;
  // A skipped test also exits with success, so the status alone would not show that the frames
  // were tried.
  EXPECT_THAT(run.out, ::testing::Not(::testing::HasSubstr("[  SKIPPED ]"))) << run.out;
}

}  // namespace
}  // namespace tormel::engine
