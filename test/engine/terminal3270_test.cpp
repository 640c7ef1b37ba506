#include <future>

#include "pkg/base/text.h"
#include "test/engine/harness_client.h"
#include "test/engine/running_engine.h"
#include "test/support/loopback.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

using ::testing::HasSubstr;

constexpr uint32_t kScreenAt = 0x8000;
constexpr uint32_t kInputAt = 0x9000;

// SSCH of one CCW on the display's subchannel, its interruption and TSCH: the device status.
uint8_t RunCcw(HarnessClient& harness, uint8_t command, uint16_t count, uint32_t cda) {
  harness.Write(0x2000, Ccw1Bytes(command, 0x20, count, cda));
  harness.Write(0x1000, OrbBytes(0x3270, 0x2000));
  if (harness.Ask("ssch 10000 1000") != "cc 0") return 0xFF;
  if (!harness.Ask("wait-io 5000").starts_with("io 00010000 00003270")) return 0xFF;
  if (harness.Ask("tsch 10000 4000") != "cc 0") return 0xFF;
  return harness.Read(0x4000 + 8, 1)[0];
}

// What the guest plays: it paints a logon screen once the client is there, reads what the client
// enters when attention comes, and echoes it on the second line. Returns the record it read.
std::string PlayGuest(const std::string& socket) {
  HarnessClient harness(socket);
  if (harness.Ask("stsch 10000 5000") != "cc 0") return "no subchannel";
  std::vector<uint8_t> schib = harness.Read(0x5000, 52);
  schib[4] |= 0x18;  // subclass 3
  schib[5] |= 0x80;  // enabled
  harness.Write(0x5000, schib);
  if (harness.Ask("msch 10000 5000") != "cc 0") return "not enabled";

  // The client's arrival is unsolicited device end.
  if (!harness.Ask("wait-io 5000").starts_with("io 00010000")) return "no client";
  if (harness.Ask("tsch 10000 4000") != "cc 0") return "no status";
  if (harness.Read(0x4000 + 8, 1)[0] != 0x04) return "no device end";

  // ERASE/WRITE: "LOGON:" protected, a ten-character input field, a protected end.
  std::vector<uint8_t> screen = *HexDecode("C31D60D3D6C7D6D57A1D4013");
  screen.resize(screen.size() + 10);
  screen.insert(screen.end(), {0x1D, 0x60});
  harness.Write(kScreenAt, screen);
  if (RunCcw(harness, 0x05, screen.size(), kScreenAt) != 0x0C) return "screen not written";

  if (!harness.Ask("wait-io 5000").starts_with("io 00010000")) return "no attention";
  if (harness.Ask("tsch 10000 4000") != "cc 0") return "no status";
  if (harness.Read(0x4000 + 8, 1)[0] != 0x80) return "no attention status";
  if (RunCcw(harness, 0x06, 11, kInputAt) != 0x0C) return "nothing read";
  const std::vector<uint8_t> input = harness.Read(kInputAt, 11);

  // WRITE at row 1, column 0 of what followed the field's address.
  std::vector<uint8_t> echo = *HexDecode("C311C150");
  echo.insert(echo.end(), input.begin() + 6, input.end());
  harness.Write(kScreenAt, echo);
  if (RunCcw(harness, 0x01, echo.size(), kScreenAt) != 0x0C) return "echo not written";
  return ToUpper(HexEncode(input));
}

TEST(Terminal3270Engine, ARealTn3270ClientSeesTheGuestsScreenAndAnswersIt) {
  TempDir dir;
  const LoopbackPort port;
  std::vector<std::string> arguments = EngineArguments(
      "s390x", dir.Path("qmp"),
      fmt::format("-chardev socket,id=c3270-tn0,host=127.0.0.1,port={},server=on,wait=off,"
                  "tn3270=on -device x-terminal3270,chardev=c3270-tn0,devno=fe.0.0009",
                  port.number()));
  arguments.push_back("-accel");
  arguments.push_back("harness,socket=" + dir.Path("harness"));
  RunningEngine engine(arguments, dir.Path("qmp"));

  std::future<std::string> guest = std::async(std::launch::async, PlayGuest, dir.Path("harness"));
  const std::string seen = RunTool({"s3270", "-model", "3278-2"},
                                   fmt::format("Connect(127.0.0.1:{})\nWait(50,InputField)\n"
                                               "Ascii(0,1,6)\nString(user1)\nEnter()\n"
                                               "Wait(50,Unlock)\nAscii(1,0,5)\nQuit()\n",
                                               port.number()));
  EXPECT_THAT(seen, HasSubstr("data: LOGON:\n"));
  EXPECT_THAT(seen, HasSubstr("data: user1\n"));
  // Enter, the cursor after the five characters, and the field's contents behind its address.
  EXPECT_EQ(guest.get(), "7D404D1140C8A4A28599F1");
}

}  // namespace
}  // namespace tormel::test
