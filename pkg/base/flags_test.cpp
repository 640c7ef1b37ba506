#include "pkg/base/flags.h"

#include "test/support/expect.h"

namespace tormel {
namespace {

using namespace test;

TEST(Flags, AcceptsEverySpellingAndNamesMistakes) {
  bool verbose = false, autostart = true;
  std::string socket = "default";
  Duration interval = 30s;
  Flags flags("program");
  flags.Add("v", &verbose, "");
  flags.Add("autostart", &autostart, "");
  flags.Add("socket", &socket, "");
  flags.Add("interval", &interval, "");

  EXPECT_THAT(Must(flags.Parse(
                  {"-v", "--autostart=false", "-socket", "-a=b", "-interval=1h30m", "word", "-v"})),
              ::testing::ElementsAre("word", "-v"));
  EXPECT_TRUE(verbose);
  EXPECT_FALSE(autostart);
  EXPECT_EQ(socket, "-a=b");
  EXPECT_EQ(interval, 90min);

  EXPECT_THAT(flags.Parse({"-socket"}), FailsWith("flag needs an argument: -socket"));
  EXPECT_THAT(flags.Parse({"-interval=5"}), FailsWith("invalid value \"5\" for flag -interval"));
  EXPECT_THAT(flags.Parse({"--help"}), FailsAs(ErrHelpRequested));
}

}  // namespace
}  // namespace tormel
