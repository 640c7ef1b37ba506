// Two z/Architecture engines under the test accelerator, each with an OSA adapter on a dgram
// netdev to the real switch program: frames cross both ways, and the switch's capture, read by
// tshark, holds them.

#include "pkg/base/byte_order.h"
#include "pkg/base/text.h"
#include "test/engine/harness_client.h"
#include "test/engine/running_engine.h"
#include "test/engine/test_switch.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The adapter is the only device: READ, WRITE and DATA are the first three subchannels.
constexpr uint32_t kDataSubchannel = 0x00010002;
constexpr uint64_t kOrbAt = 0x1000;
constexpr uint64_t kCcwsAt = 0x2000;
constexpr uint64_t kQdrAt = 0x20000;
constexpr uint64_t kQibAt = 0x21000;
constexpr uint64_t kSchibAt = 0x5000;
// Input queue 0 and output queue 0 (the guest's fifth queue address), one buffer each.
constexpr uint64_t kInputBase = 0x40000;
constexpr uint64_t kOutputBase = 0x80000;
constexpr uint64_t ListOf(uint64_t base) { return base + 0x800; }
constexpr uint64_t StatesOf(uint64_t base) { return base + 0xC00; }
constexpr uint64_t BufferOf(uint64_t base) { return base + 0x1000; }
constexpr uint64_t DataOf(uint64_t base) { return base + 0x10000; }
constexpr uint32_t kQdioHeader = 32;

Bytes Orb(uint32_t cpa, bool suspend) {
  Bytes orb = OrbBytes(1, cpa);
  if (suspend) orb[4] |= 0x08;
  return orb;
}

Bytes Frame(const Bytes& destination, const Bytes& source, uint8_t fill) {
  Bytes frame = destination;
  frame.insert(frame.end(), source.begin(), source.end());
  frame.push_back(0x88);
  frame.push_back(0xb5);
  frame.resize(60, fill);
  return frame;
}

// One engine and the guest's side of its adapter, driven through the harness.
class OsaGuest {
 public:
  OsaGuest(const TempDir& dir, const std::string& name, const std::string& port,
           const std::string& switch_socket, const std::string& mac)
      : engine_(Arguments(dir, name, port, switch_socket, mac), dir.Path(name + ".qmp")),
        harness_(dir.Path(name + ".harness")) {}

  // Enables the data subchannel, establishes one input and one output queue and activates them;
  // the input buffer is primed empty.
  void QueuesUp() {
    ASSERT_EQ(harness_.Ask(fmt::format("stsch {:x} {:x}", kDataSubchannel, kSchibAt)), "cc 0");
    Bytes schib = harness_.Read(kSchibAt, 52);
    ASSERT_EQ(LoadNumber<uint16_t>(&schib[6], std::endian::big), 0x0602);
    schib[4] |= 0x18;
    schib[5] |= 0x80;
    harness_.Write(kSchibAt, schib);
    ASSERT_EQ(harness_.Ask(fmt::format("msch {:x} {:x}", kDataSubchannel, kSchibAt)), "cc 0");

    Bytes qdr(320, 0);
    qdr[5] = 1;   // input queues
    qdr[7] = 1;   // output queues
    qdr[9] = 8;   // input descriptor length in words
    qdr[11] = 8;  // output descriptor length in words
    StoreNumber<uint64_t>(&qdr[48], kQibAt, std::endian::big);
    for (const auto& [i, base] : {std::pair{0, kInputBase}, std::pair{1, kOutputBase}}) {
      StoreNumber<uint64_t>(&qdr[64 + 32 * i], base, std::endian::big);
      StoreNumber<uint64_t>(&qdr[64 + 32 * i + 8], ListOf(base), std::endian::big);
      StoreNumber<uint64_t>(&qdr[64 + 32 * i + 16], StatesOf(base), std::endian::big);
    }
    harness_.Write(kQdrAt, qdr);
    harness_.Write(kCcwsAt, Ccw1Bytes(0x1B, 0, 320, kQdrAt));
    harness_.Write(kOrbAt, Orb(kCcwsAt, false));
    ASSERT_EQ(Start(), "cc 0");
    ASSERT_EQ(harness_.Ask("wait-io 5000").substr(0, 11), "io 00010002");
    ASSERT_EQ(harness_.Ask(fmt::format("tsch {:x} 4000", kDataSubchannel)), "cc 0");
    ASSERT_EQ(harness_.Read(0x4000 + 8, 1)[0], 0x0C) << "ESTABLISH QUEUES ends normally";

    harness_.Write(kCcwsAt + 0x100, Ccw1Bytes(0x1F, 0, 0, 0));
    harness_.Write(kOrbAt, Orb(kCcwsAt + 0x100, true));
    ASSERT_EQ(Start(), "cc 0");
    Buffer(kInputBase, 4096, 0x41);
  }

  // The frame behind the 32-byte header in the output buffer, then SIGA-w.
  void Send(const Bytes& frame) {
    Bytes unit(kQdioHeader, 0);
    unit.insert(unit.end(), frame.begin(), frame.end());
    harness_.Write(DataOf(kOutputBase), unit);
    Buffer(kOutputBase, static_cast<uint32_t>(unit.size()), 0x62);
    ASSERT_EQ(harness_.Ask(fmt::format("siga 80000000 {:x} 80000000 0", kDataSubchannel)).substr(0, 4),
              "cc 0");
  }

  // The frame that arrived in the input buffer, once one has; empty when none comes.
  Bytes Received() {
    Bytes frame;
    const bool arrived = Eventually([&] {
      if (harness_.Read(StatesOf(kInputBase), 1)[0] == 0x41) return false;
      const Bytes sbal = harness_.Read(BufferOf(kInputBase), 16);
      const uint32_t length = LoadNumber<uint32_t>(&sbal[4], std::endian::big);
      if (length <= kQdioHeader) return false;
      frame = harness_.Read(DataOf(kInputBase) + kQdioHeader, length - kQdioHeader);
      return true;
    });
    EXPECT_TRUE(arrived) << "no frame reached the guest";
    return frame;
  }

 private:
  static std::vector<std::string> Arguments(const TempDir& dir, const std::string& name,
                                            const std::string& port,
                                            const std::string& switch_socket,
                                            const std::string& mac) {
    std::vector<std::string> arguments = EngineArguments(
        "s390x", dir.Path(name + ".qmp"),
        fmt::format("-netdev dgram,id=n0,local.type=unix,local.path={},remote.type=unix,"
                    "remote.path={} -device tormel-osa,netdev=n0,devno=fe.0.0600,mac={}",
                    port, switch_socket, mac));
    arguments.push_back("-accel");
    arguments.push_back("harness,socket=" + dir.Path(name + ".harness"));
    return arguments;
  }

  std::string Start() {
    return harness_.Ask(fmt::format("ssch {:x} {:x}", kDataSubchannel, kOrbAt));
  }

  // One storage block of `length` bytes in the queue's buffer 0, in `state`.
  void Buffer(uint64_t base, uint32_t length, uint8_t state) {
    Bytes entry(8);
    StoreNumber<uint64_t>(entry.data(), BufferOf(base), std::endian::big);
    harness_.Write(ListOf(base), entry);
    Bytes sbal(16, 0);
    sbal[0] = 0x40;  // the last entry
    StoreNumber<uint32_t>(&sbal[4], length, std::endian::big);
    StoreNumber<uint64_t>(&sbal[8], DataOf(base), std::endian::big);
    harness_.Write(BufferOf(base), sbal);
    harness_.Write(StatesOf(base), {state});
  }

  RunningEngine engine_;
  HarnessClient harness_;
};

TEST(OsaNetwork, FramesCrossTheSwitchBetweenTwoEnginesAndItsCaptureHoldsThem) {
  const TempDir dir;
  TestSwitch netswitch(dir);
  ASSERT_TRUE(netswitch.Listening()) << netswitch.output();

  const Bytes mac_a = {0x02, 0, 0, 0, 0, 0x0a};
  const Bytes mac_b = {0x02, 0, 0, 0, 0, 0x0b};
  OsaGuest a(dir, "a", netswitch.Port("a"), netswitch.socket(), "02:00:00:00:00:0a");
  OsaGuest b(dir, "b", netswitch.Port("b"), netswitch.socket(), "02:00:00:00:00:0b");
  a.QueuesUp();
  b.QueuesUp();

  // A broadcast from a floods to b; b's answer goes to the address the switch learnt for a.
  const Bytes hello = Frame(Bytes(6, 0xff), mac_a, 0xa1);
  a.Send(hello);
  EXPECT_EQ(b.Received(), hello);
  const Bytes answer = Frame(mac_a, mac_b, 0xb2);
  b.Send(answer);
  EXPECT_EQ(a.Received(), answer);

  const std::string capture = netswitch.Stop();
  const std::string fields = RunTool({"tshark", "-r", capture, "-T", "fields", "-e", "eth.src",
                                      "-e", "eth.dst", "-e", "eth.type", "-e", "frame.len"});
  EXPECT_EQ(fields,
            "02:00:00:00:00:0a\tff:ff:ff:ff:ff:ff\t0x88b5\t60\n"
            "02:00:00:00:00:0b\t02:00:00:00:00:0a\t0x88b5\t60\n");
}

}  // namespace
}  // namespace tormel::test
