#include "pkg/domain/devno.h"

#include "test/support/expect.h"

namespace tormel::domain {
namespace {

using test::FailsWith;
using test::Must;
using ::testing::ElementsAre;

TEST(DevNo, AnAdapterOccupiesTheNumbersThatExist) {
  EXPECT_THAT(AdapterDevNos({.DevNo = "fe.1.00ff", .Adapter = kAdapterOSA}),
              ElementsAre("fe.1.00ff", "fe.1.0100", "fe.1.0101"));
  EXPECT_THAT(AdapterDevNos({.DevNo = "fe.0.fffe", .Adapter = kAdapterOSA}),
              ElementsAre("fe.0.fffe", "fe.0.ffff"));
  EXPECT_THAT(AdapterDevNos({.DevNo = "FE.0.700"}), ElementsAre("fe.0.0700"));
  for (const char* malformed : {"", "009", "fe.0", "fe.0.", "fe.0.100000000", "fe.0.ffffffff"}) {
    EXPECT_THAT(AdapterDevNos({.DevNo = malformed, .Adapter = kAdapterOSA}), ElementsAre())
        << malformed;
  }
  EXPECT_THAT(OffsetDevNo("fe.0.fffe", 2), FailsWith(R"(device number "fe.0.fffe" + 2 overflows)"));
}

TEST(DevNo, TheGuestSeesOnlyTheNumberProper) {
  EXPECT_EQ(Must(GuestBusID("fe.1.2F0")), "0.0.02f0");
  EXPECT_EQ(Must(OSAChannels("fe.0.0600")), "0.0.0600:0.0.0601:0.0.0602");
  EXPECT_THAT(GuestBusID("02f0"), FailsWith(R"(device number "02f0")"));
  EXPECT_THAT(OSAChannels("fe.0.60g"),
              FailsWith(testing::StartsWith(R"(device number "fe.0.60g": )")));
}

TEST(DevNo, TheOperatorsConsoleIsTheFirst3215WithANumber) {
  EXPECT_EQ(S370ConsoleDevNo({}), "009");
  EXPECT_EQ(S370ConsoleDevNo({.Consoles = {{.Kind = kConsole3270, .DevNo = "0c0"},
                                           {.Kind = kConsole3215},
                                           {.Kind = kConsole3215, .DevNo = "01f"}}}),
            "01f");
}

}  // namespace
}  // namespace tormel::domain
