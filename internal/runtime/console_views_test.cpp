#include "internal/runtime/console_views.h"

#include "internal/runtime/host_tcp.h"
#include "internal/store/errors.h"
#include "pkg/base/json_form.h"
#include "pkg/base/unix_socket.h"
#include "pkg/domain/fixtures.h"
#include "test/support/expect.h"
#include "test/support/loopback.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::EndsWith;

domain::ExecutionSpace WithDisplay(domain::ConsoleEndpoint listen) {
  domain::ExecutionSpace space = ValidS370Space();
  space.Consoles = {{"op", domain::kConsole3215, "009"},
                    {"tso", domain::kConsole3270, "0c0", std::move(listen)}};
  return space;
}

TEST(HostTCP, ReadsTheKernelsAddresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"0100007F:0CC6", "127.0.0.1 3270"},
      {"000000FD000000000000000002000000:0017", "fd00::2 23"},
      {"0000000000000000FFFF0000010200C0:FFFF", "192.0.2.1 65535"},
      {"0100007F", "unreadable"},
      {"0100007F:10000", "unreadable"},
      {"01007F:0017", "unreadable"},
      {"0100007G:0017", "unreadable"},
  };
  for (const auto& [text, expected] : cases) {
    const auto read = ParseProcAddr(text);
    EXPECT_EQ(read ? fmt::format("{} {}", read->address.String(), read->port) : "unreadable",
              expected);
  }
}

TEST(HostTCP, AListenerServesItsOwnAddressOrEveryAddress) {
  const ListenerTable listeners = {{23, {*netaddr::IP::Parse("::")}},
                                   {3270, {*netaddr::IP::Parse("192.0.2.1")}}};
  EXPECT_TRUE(ListensOn(listeners, {"192.0.2.9", 23}));
  EXPECT_TRUE(ListensOn(listeners, {"::ffff:192.0.2.1", 3270}));
  EXPECT_FALSE(ListensOn(listeners, {"192.0.2.9", 3270}));
  EXPECT_FALSE(ListensOn(listeners, {"192.0.2.1", 24}));
  EXPECT_FALSE(ListensOn(listeners, {"localhost", 23}));
}

TEST(HostTCP, TheTrialFindsATakenPortAndLeavesAFreeOneFree) {
  LoopbackPort port;
  const domain::ConsoleEndpoint endpoint{"127.0.0.1", port.number()};
  EXPECT_OK(TrialListen(endpoint));
  port.Listen();
  EXPECT_THAT(TrialListen(endpoint), FailsWith(EndsWith("bind: address already in use")));
}

TEST(ConsoleListing, ShowsWhatIsListeningNow) {
  LoopbackPort port;
  const domain::ExecutionSpace space = WithDisplay({"127.0.0.1", port.number()});
  domain::Node node = ValidNode();
  auto statuses = [&](bool live) {
    std::vector<std::string> texts;
    for (const ConsoleView& view : ListConsoles(space, node, live)) {
      texts.push_back(view.ID + " " + view.Status.str());
    }
    return texts;
  };

  EXPECT_THAT(statuses(true), ElementsAre("sclp listening", "tso not-listening"));
  port.Listen();
  EXPECT_THAT(statuses(true), ElementsAre("sclp listening", "tso listening"));
  EXPECT_THAT(statuses(false), ElementsAre("sclp inactive", "tso inactive"));
  node.Kind = domain::kNodeRemote;
  EXPECT_THAT(statuses(true), ElementsAre("sclp unknown", "tso unknown"));
}

TEST(ConsoleListing, TellsClientsWhereToConnect) {
  domain::Node node = ValidNode();
  EXPECT_EQ(json::Encode(ListConsoles(WithDisplay({"::1", 3270}), node, false)[1]),
            R"({"id":"tso","kind":"3270","access":"external-client","devno":"0c0",)"
            R"("protocol":"tn3270","node_id":"qnod-0000000000000001","node_name":"node1",)"
            R"("address":"::1","port":3270,"status":"inactive","connect":"[::1]:3270",)"
            R"("note":"listens on loopback: only a client on the Node itself can connect"})");

  domain::ExecutionSpace space = WithDisplay({"0.0.0.0", 3270, true});
  auto connect = [&] { return ListConsoles(space, node, false)[1].Connect; };
  node.ManagementAddress = "127.0.0.1";
  EXPECT_EQ(connect(), "");
  node.Facts.Interfaces = {{.Addresses = {"127.0.0.1/8", "fd00::2/64", "junk", "192.0.2.7/24"}}};
  EXPECT_EQ(connect(), "192.0.2.7:3270");
  node.ManagementAddress = "node1.example";
  space.Consoles[1].Kind = domain::kConsoleVNC;
  EXPECT_EQ(connect(), "vnc://node1.example:3270");
}

TEST(ConsoleWait, NeedsAClientOnTheNamedDisplayOnly) {
  LoopbackPort port;
  port.Listen();
  domain::ExecutionSpace space = WithDisplay({"127.0.0.1", port.number()});
  for (const char* no_display : {"", "009", "0c1"}) {
    space.SystemLoad.ConsoleWait = no_display;
    EXPECT_OK(ConsoleWaitSatisfied(space, nullptr));
  }

  space.SystemLoad.ConsoleWait = "0C0";
  const Status waiting = ConsoleWaitSatisfied(space, nullptr);
  EXPECT_THAT(waiting, FailsAs(store::ErrConflict));
  EXPECT_THAT(waiting, FailsWith(EndsWith(fmt::format(
                           "a display at 0C0 online, as its definition asks: connect a 3270 client "
                           "to 127.0.0.1:{} and load it again",
                           port.number()))));

  const UniqueFd client = port.Connect();
  EXPECT_TRUE(Eventually([&] { return ConsoleWaitSatisfied(space, nullptr).ok(); }));
}

TEST(OperatorConsole, IsAvailableOnlyAsASocket) {
  TempDir dir;
  const Console absent = ConsoleAt(domain::BuiltinArchitectures(), ValidS370Space(), dir.Write("plain", ""));
  EXPECT_THAT(absent,
              ::testing::FieldsAre("unix", dir.Path("plain"), "3215-console", false, true, ""));

  const UniqueFd listener = Must(ListenUnix(dir.Path("console.sock")));
  const Console present = ConsoleAt(domain::BuiltinArchitectures(), ValidS390XSpace(), dir.Path("console.sock"));
  EXPECT_EQ(present.Protocol, "sclp-console");
  EXPECT_TRUE(present.Available);
  EXPECT_THAT(present.Hint, EndsWith("UNIX-CONNECT:" + dir.Path("console.sock")));
}

}  // namespace
}  // namespace tormel::runtime
