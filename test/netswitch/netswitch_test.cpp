/*
 * Runs the real switch program against ports that the test holds as datagram sockets, and judges
 * it by the frames that arrive, its log, its exit status, its files and its open descriptors.
 * Frames go from Send on one port through the switch's socket to Receive on another. Reloads and
 * stops go by signal and take effect later, so a test waits for a log line, a frame or the exit
 * before it relies on them.
 */
#include <csignal>
#include <filesystem>

#include "internal/vnet/test_frames.h"
#include "pkg/base/file.h"
#include "test/netswitch/network.h"
#include "test/support/expect.h"

namespace tormel::vnet {
namespace {

using namespace test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Searches the whole output so far, so a line from before the call counts as well. Wait for a text
// that has not been logged yet.
bool Logs(Network& net, const std::string& text) {
  return Eventually([&] { return net.program().output().find(text) != std::string::npos; });
}

ExitStatus Stop(Network& net, int signal = SIGTERM) {
  Must(net.program().process().Signal(signal));
  return net.program().Wait();
}

// Gives one line for each frame, the source address and the length with a tab between.
// Station('A') shows as 02:00:00:00:00:41, since 'A' is 0x41.
std::string CapturedFrames(const std::string& path) {
  return RunTool({"tshark", "-r", path, "-Tfields", "-eeth.src", "-eframe.len"});
}

// Frames stay in order, so a port whose next frame is the expected one got nothing before it.
TEST(Netswitch, FloodsLearnsAndNeverEchoes) {
  Network net(3);
  net.Start(3);
  const std::string question = MakeFrame(Station('B'), Station('A'));
  const std::string answer = MakeFrame(Station('A'), Station('B'), 1514);
  const std::string to_all = MakeFrame(kBroadcast, Station('A'));

  // No port is known for B yet, so the frame floods to ports 1 and 2. It also teaches the switch
  // that A is on port 0, which is why the answer goes there alone.
  net.Send(0, question);
  EXPECT_EQ(net.Receive(1), question);
  EXPECT_EQ(net.Receive(2), question);
  net.Send(1, answer);
  EXPECT_EQ(net.Receive(0), answer);
  net.Send(0, to_all);
  EXPECT_EQ(net.Receive(1), to_all);
  // Port 2 would find the answer here first if the switch had flooded it.
  EXPECT_EQ(net.Receive(2), to_all);
}

TEST(Netswitch, DropsWhatIsNotAFrameOfAnAttachedPort) {
  Network net(3);
  // Port 2 has a bound socket but is not on the switch's list.
  net.Start(2, {"-mtu", "9000"});
  const std::string stray = MakeFrame(kBroadcast, Station('X'));
  // A socket without a name gives the switch no sender address to look up.
  const UniqueFd unbound(socket(AF_UNIX, SOCK_DGRAM, 0));
  const UnixAddress to = Must(UnixAddress::Of(net.socket_path()));
  ASSERT_GT(sendto(unbound.get(), stray.data(), stray.size(), 0, to.get(), to.length), 0);
  net.Send(2, stray);
  net.Send(0, "");
  net.Send(0, MakeFrame(kBroadcast, Station('A'), 9100));

  // An MTU of 9000 and a 14-byte Ethernet header make 9014 the longest frame; the 9100 bytes above
  // are too many. As port 1 gets this one first, the four datagrams before it were dropped.
  const std::string largest = MakeFrame(kBroadcast, Station('A'), 9014);
  net.Send(0, largest);
  EXPECT_EQ(net.Receive(1), largest);
  const std::string log = net.program().output();
  EXPECT_THAT(log, HasSubstr("not an attached port\" from=" + net.port_path(2)));
  // The first and the last warning are the same one, so the four drops together cost at most one.
  EXPECT_EQ(log.find("level=WARN"), log.rfind("level=WARN")) << log;
}

// An engine that starts again binds a new socket at its port's path; frames follow it there.
TEST(Netswitch, APortBoundAgainGetsTheFramesThatFollow) {
  Network net(2);
  net.Start(2);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Lengths of 60, 61 and 62 keep a frame of an earlier round from passing for this one.
    const std::string frame = MakeFrame(kBroadcast, Station('A'), 60 + round);
    net.Send(0, frame);
    EXPECT_EQ(net.Receive(1), frame);
    net.Rebind(1);
  }
}

// Enough ports and bytes to fill both their queues and the switch socket's own send buffer.
TEST(Netswitch, PortsThatStopReadingDoNotStallTheOthers) {
  Network net(100);
  net.Start(100, {"-mtu", "9000"});
  // Only port 1 is read; ports 2 to 99 fill up. Lengths fall from 9000 to 8901, so a lost or
  // repeated frame shows at once.
  for (size_t i = 0; i < 100; ++i) {
    const std::string frame = MakeFrame(kBroadcast, Station('A'), 9000 - i);
    net.Send(0, frame);
    ASSERT_EQ(net.Receive(1), frame);
  }
}

TEST(Netswitch, HangUpAddsAndRemovesPorts) {
  Network net(3);
  net.Start(2);
  net.Reload({0, 2});
  ASSERT_TRUE(Logs(net, "msg=\"internal network: ports reloaded\" ports=2"));
  // The list breaks off in the middle. The switch must report it and go on with ports 0 and 2.
  net.dir().Write("ports.json", "[{");
  Must(net.program().process().Signal(SIGHUP));
  ASSERT_TRUE(Logs(net, "level=ERROR msg=\"internal network: reloading ports\""));

  const std::string frame = MakeFrame(kBroadcast, Station('C'));
  // Port 1 is detached by now. Its frame goes out first, so port 0 would receive it before the one
  // expected.
  net.Send(1, MakeFrame(kBroadcast, Station('B')));
  net.Send(2, frame);
  EXPECT_EQ(net.Receive(0), frame);
}

size_t OpenDescriptors(pid_t pid) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
    ++count;
  }
  return count;
}

// The switch keeps a socket for each port it sends to; a port detached for good takes its socket
// with it, however often ports come and go.
TEST(Netswitch, DetachedPortsLeaveNoSocketBehind) {
  Network net(3);
  net.Start(3);
  size_t reloads = 0;
  // Counts the reload lines instead of looking for one, because the line of an earlier reload
  // would satisfy Logs at once.
  auto reload = [&](const std::vector<size_t>& ports) {
    net.Reload(ports);
    ++reloads;
    return Eventually([&] {
      const std::string log = net.program().output();
      size_t seen = 0;
      for (size_t at = 0; (at = log.find("ports reloaded", at)) != std::string::npos; ++at) ++seen;
      return seen == reloads;
    });
  };
  // A broadcast makes the switch send to each attached port and so open its sockets. The
  // descriptor counts below compare only after such a flood.
  auto flood_from_0 = [&](const std::vector<size_t>& reached) {
    const std::string frame = MakeFrame(kBroadcast, Station('A'));
    net.Send(0, frame);
    for (size_t port : reached) EXPECT_EQ(net.Receive(port), frame);
  };
  flood_from_0({1, 2});
  const size_t linked = OpenDescriptors(net.program().pid());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(reload({0, 1}));
    flood_from_0({1});
    // Port 2's socket is gone, and attaching the port again brings back exactly one. A leak would
    // raise the count with each round.
    EXPECT_EQ(OpenDescriptors(net.program().pid()), linked - 1);
    ASSERT_TRUE(reload({0, 1, 2}));
    flood_from_0({1, 2});
    EXPECT_EQ(OpenDescriptors(net.program().pid()), linked);
  }
}

// A ports file that cannot be read at once, such as a FIFO that nobody writes, is refused, and
// neither the ports nor a stop wait for it.
TEST(Netswitch, AFIFOForAPortsFileHoldsNothingUp) {
  Network net(2);
  net.Start(2);
  const std::string ports = net.dir().Path("ports.json");
  // mkfifo fails on a path that exists.
  ASSERT_EQ(unlink(ports.c_str()), 0);
  ASSERT_EQ(mkfifo(ports.c_str(), 0600), 0);
  Must(net.program().process().Signal(SIGHUP));
  ASSERT_TRUE(Logs(net, "is not a regular file\" kept=2"));

  const std::string frame = MakeFrame(kBroadcast, Station('A'));
  net.Send(0, frame);
  EXPECT_EQ(net.Receive(1), frame);
  // Asks for another read of the FIFO just before the stop, which must not wait behind it.
  Must(net.program().process().Signal(SIGHUP));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(Stop(net).code, 0);
  // A read of the FIFO would hold it for good; the bound leaves a loaded host its slowness.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
}

// Opening a FIFO for the capture holds the switch up just after it has bound its socket.
TEST(Netswitch, SurvivesAHangUpRightAfterBinding) {
  Network net(1);
  const std::string fifo = net.dir().Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  net.Start(1, {"-capture", fifo});
  // The switch is held in opening the FIFO, which for a writer lasts until there is a reader.
  // SIGHUP ends a program that has not arranged for it, so the switch must have done that before
  // it binds.
  net.Reload({0});
  // O_NONBLOCK lets this open return without a writer, and it releases the switch. The reader
  // stays open while the switch goes on.
  const UniqueFd reader = Must(OpenFile(fifo, O_RDONLY | O_NONBLOCK));
  EXPECT_TRUE(Logs(net, "ports reloaded"));
}

TEST(Netswitch, KeepsItsSocketPrivateAndRemovesItOnASignal) {
  for (int signal : {SIGTERM, SIGINT}) {
    Network net(0);
    // Start waits for a socket, so this plain file at the same path does not end its wait.
    net.dir().Write("net/switch.sock", "stale");
    chmod(net.dir().Path("net").c_str(), 0755);
    net.Start(0);
    // Start may return at the first sight of the socket; the modes are looked at only after the
    // switch says it is listening.
    ASSERT_TRUE(Logs(net, "internal network switch listening"));
    EXPECT_EQ(Must(StatFile(net.dir().Path("net"))).st_mode & 0777, 0700u);
    EXPECT_EQ(Must(StatFile(net.socket_path())).st_mode & 0777, 0600u);
    EXPECT_EQ(Stop(net, signal).code, 0);
    EXPECT_FALSE(FileExists(net.socket_path()));
  }
}

TEST(Netswitch, CapturesEveryAcceptedFrame) {
  Network net(2);
  net.Start(2, {"-capture", net.dir().Path("pcap")});
  net.Send(0, MakeFrame(Station('A'), Station('A'), 70));  // Goes nowhere.
  // One byte short of an Ethernet header, so it is not accepted and must be missing from the
  // capture.
  net.Send(0, MakeFrame(kBroadcast, Station('A'), 13));
  net.Send(1, MakeFrame(Station('A'), Station('B'), 1514));
  // This frame was sent last, so the switch has dealt with all three before it is stopped.
  net.Receive(0);
  Stop(net);
  EXPECT_EQ(CapturedFrames(net.dir().Path("pcap")),
            "02:00:00:00:00:41\t70\n02:00:00:00:00:42\t1514\n");
}

TEST(Netswitch, ShortCaptureWriteLeavesAReadableFileAndAWorkingNetwork) {
  Network net(2);
  // The first frame fits under the limit of 2000 bytes, but 1000 + 1001 = 2001 do not, even
  // without the file's headers. The third would fit again, yet the capture has ended by then; the
  // frames themselves still arrive.
  net.Start(2, {"-capture", net.dir().Path("pcap")}, {"prlimit", "--fsize=2000"});
  for (size_t size : {1000, 1001, 60}) {
    net.Send(0, MakeFrame(kBroadcast, Station('A'), size));
    EXPECT_EQ(net.Receive(1).size(), size);
  }
  EXPECT_TRUE(Logs(net, "level=WARN msg=\"internal network: capture stopped\""));
  EXPECT_EQ(CapturedFrames(net.dir().Path("pcap")), "02:00:00:00:00:41\t1000\n");
}

TEST(Netswitch, ExplainsWhyItCannotStart) {
  TempDir dir;
  const std::string socket = "-socket=" + dir.Path("switch.sock");
  // A directory with a file in it cannot be removed as a stale socket.
  dir.Write("occupied/file", "");
  struct Case {
    std::vector<std::string> flags;
    int status;
    std::string message;
  };
  // Status 1 is for a start that fails, 2 for a flag that does not exist, and 0 for a request for
  // help.
  const Case cases[] = {
      {{}, 1, "tormel-netswitch: a switch socket path is required\n"},
      {{socket, "-mtu", "1000"}, 1, "tormel-netswitch: MTU 1000 is outside the supported range"},
      {{socket, "-ports", "{}"}, 1, "tormel-netswitch: parsing the port list: "},
      {{socket, "-ports", R"([{"execution_space_id":"es"}])"},
       1,
       "tormel-netswitch: port for \"es\" has no address\n"},
      {{"-socket", dir.Path("occupied")}, 1, "tormel-netswitch: removing a stale switch socket: "},
      {{socket, "-capture", dir.Path("no/pcap")}, 1, "tormel-netswitch: starting capture: "},
      {{"-colour"}, 2, "flag provided but not defined: -colour\nUsage of"},
      {{"-h"}, 0, "Usage of tormel-netswitch:"},
  };
  // Copies the case, since the program's path goes in front of its flags.
  for (Case c : cases) {
    c.flags.insert(c.flags.begin(), BuiltProgram("tormel-netswitch"));
    CommandOutput result = Must(RunCommand(Patiently(), {.argv = c.flags}));
    EXPECT_EQ(result.status.code, c.status) << c.message;
    EXPECT_THAT(result.err, StartsWith(c.message));
    EXPECT_FALSE(FileExists(dir.Path("switch.sock")));
  }
}

}  // namespace
}  // namespace tormel::vnet
