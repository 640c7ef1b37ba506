// The screen relay, with x11vnc serving a virtual X display as the engine's screen would.

#include "internal/runtime/manager.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "test/api/stream_fixture.h"
#include "test/support/expect.h"

namespace tormel::api {
namespace {

using test::Eventually;
using test::Must;
using ::testing::StartsWith;

class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest() {
    // A machine without channel devices has a screen; the z/Architecture engine stands in for
    // its engine, as none exists.
    node.config.Architectures.Register({.Arch = domain::Architecture("pc"), .Machines = {"q35"}});
    node.Restart();
    node.RestartServer();
    space = node.Define("es");
    node.Activate("es");
  }

  // x11vnc on a display of its own, listening on the Execution Space's screen socket.
  void StartScreen() {
    display.emplace(test::ToolCommand({"Xvfb", "-displayfd", "1", "-nolisten", "tcp"}));
    std::string number;
    ASSERT_TRUE(Eventually([&] {
      for (std::string_view line : Split(display->output(), '\n')) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string_view::npos) {
          number = std::string(line);
        }
      }
      return !number.empty();
    })) << display->output();
    const std::string socket = node.manager->layout().ScreenSocket("es");
    // -noshm: a killed x11vnc would leave its shared-memory segments on the machine for good.
    vnc.emplace(test::ToolCommand({"x11vnc", "-display", ":" + number, "-unixsock", socket,
                                   "-rfbport", "0", "-forever", "-shared", "-nopw", "-noshm"}));
    ASSERT_TRUE(Eventually([&] { return FileExists(socket); })) << vnc->output();
  }

  APINode node;
  domain::ExecutionSpace space;
  std::optional<test::Background> display;
  std::optional<test::Background> vnc;
};

TEST_F(ScreenTest, RelaysTheScreenUntouchedAndEndsItsConnectionWithTheClient) {
  const std::string path = "/api/v1/execution-spaces/es/screen/attach";
  const http::Recorder channel_machine = node.Call("GET", path);
  EXPECT_EQ(channel_machine.status(), 409);
  EXPECT_EQ(APINode::Parse(channel_machine)["message"],
            "the Execution Space has no screen: a s390x Execution Space has no screen; its console "
            "is the operator console");

  space.Architecture = domain::Architecture("pc");
  node.Put(space);
  const http::Recorder unreachable = node.Call("GET", path);
  EXPECT_EQ(unreachable.status(), 409);
  EXPECT_THAT(APINode::Parse(unreachable)["message"].get<std::string>(),
              StartsWith("the Execution Space has no screen: "));

  StartScreen();
  WebSocketClient asking(node, WebSocketURL(node, path), Plan({{"until", "RFB 003."}, {"close"}}, json::Value::object(), {"binary"}));
  const ClientLog seen = asking.Finish();
  EXPECT_EQ(seen.Subprotocol(), "binary");
  ASSERT_FALSE(seen.Messages().empty());
  EXPECT_THAT(seen.Messages().at(0), StartsWith("RFB 003."));
  EXPECT_TRUE(Eventually([&] { return vnc->output().find(" gone") != std::string::npos; }))
      << vnc->output();

  // The client's version goes to the server as sent, and its answer comes back.
  WebSocketClient plain(node, WebSocketURL(node, path),
                        Plan({{"until", "RFB 003.008\n"}, {"send", "RFB 003.008\n"}, {"until", "RFB 003.008\n\x01"}, {"close"}}));
  const ClientLog second = plain.Finish();
  EXPECT_EQ(second.Subprotocol(), "");
  EXPECT_THAT(second.Received(), StartsWith("RFB 003.008\n"));
  // The relay notes the end once it has seen the close, which may be after the client has gone.
  EXPECT_TRUE(Eventually([&] {
    return node.log.text().find("msg=\"screen detached\" execution-space=es") != std::string::npos;
  })) << node.log.text();
}

}  // namespace
}  // namespace tormel::api
