// The console's idle limit: what counts is input from the client, not output towards it.

#include "test/api/stream_fixture.h"
#include "test/support/expect.h"

namespace tormel::api {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ConsoleIdleTest, AClientThatOnlyReadsIsClosedWhileOneThatTypesStays) {
  // Well above the typist's half-second pause plus a round trip through a loaded guest.
  constexpr Duration kIdle = 3s;
  APINode node;
  node.api_config.ConsoleIdle = kIdle;
  node.RestartServer();
  StartGreeter(node);
  const std::string url = WebSocketURL(node, "/api/v1/execution-spaces/es/console/attach");

  // The typist answers every half second for six seconds at least, two idle limits; each answer
  // makes the guest write, so output reaches the reader all along.
  const std::vector<std::string> names = {"AAA", "BBB", "CCC", "DDD", "EEE", "FFF",
                                          "GGG", "HHH", "III", "JJJ", "KKK", "LLL"};
  json::Value steps = json::Value::array();
  steps.push_back({"until", AsLatin1(kPrompt)});
  for (const std::string& name : names) {
    steps.push_back({"send", name + "\n"});
    steps.push_back({"until", "HELLO " + name});
    steps.push_back({"sleep", 0.5});
  }
  steps.push_back({"close"});
  json::Value plan = Plan({});
  plan["steps"] = steps;

  const auto started = Context::Clock::now();
  WebSocketClient reader(node, url, Plan({{"drain"}}));
  WebSocketClient typist(node, url, plan);
  const ClientLog seen_by_reader = reader.Finish();
  const Duration reader_lasted = Context::Clock::now() - started;
  const ClientLog seen_by_typist = typist.Finish();

  EXPECT_EQ(seen_by_reader.CloseCode(), 1000) << reader.output();
  EXPECT_GE(reader_lasted, kIdle);
  EXPECT_THAT(seen_by_reader.Received(), HasSubstr(kPrompt));
  // Closed while the guest went on writing: the last answers came after it.
  EXPECT_THAT(seen_by_reader.Received(), Not(HasSubstr("HELLO " + names.back())));

  // The typist was never cut off: it saw every answer and closed by itself.
  for (const std::string& name : names) {
    EXPECT_THAT(seen_by_typist.Received(), HasSubstr("HELLO " + name)) << typist.output();
  }
  EXPECT_EQ(seen_by_typist.CloseCode(), 1000);
}

}  // namespace
}  // namespace tormel::api
