/*
 * Drives the switch through its public calls with hand-made frames, and checks where each frame
 * goes and what gets counted. The fixture gives each test a new switch with the ports a, b and c,
 * so nothing is learned beforehand and the order of the sends within a test matters. Single frames
 * go through Forward, which answers with addresses; the batch test uses ForwardBatch, whose routes
 * name ports by ID. The last test changes the set of ports by reloading a list from a file.
 */
#include "internal/vnet/switch.h"

#include "internal/vnet/port_list.h"
#include "internal/vnet/test_frames.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::vnet {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class SwitchTest : public ::testing::Test {
 protected:
  // The initializer of sw_ runs before this body, so the switch exists by now.
  SwitchTest() {
    for (const char* addr : {"a", "b", "c"}) sw_->Attach("es", addr);
  }

  std::vector<std::string> Send(const std::string& port, const std::string& to,
                                const std::string& from, size_t size = 60) {
    return Must(sw_->Forward(port, AsBytes(MakeFrame(to, from, size))));
  }

  // Takes the first port listed, which is a for as long as a is attached.
  PortCounters CountersOfA() { return sw_->Ports().at(0).Counters; }

  std::unique_ptr<Switch> sw_ = Must(NewSwitch(1500));
};

TEST(NewSwitch, BoundsTheMTU) {
  EXPECT_OK(NewSwitch(1280));
  EXPECT_OK(NewSwitch(9000));
  EXPECT_THAT(NewSwitch(1279), FailsWith("MTU 1279 is outside the supported range 1280-9000"));
  EXPECT_FALSE(NewSwitch(9001).ok());
}

TEST_F(SwitchTest, RefusesBadLengthsAndStrangers) {
  auto forward = [&](const char* port, size_t size) {
    return sw_->Forward(port, AsBytes(MakeFrame(kBroadcast, Station('A'), size)));
  };
  // 13 bytes are one short of the header; 14 are a header without payload, and pass.
  EXPECT_THAT(forward("a", 13), FailsAs(ErrRunt));
  EXPECT_OK(forward("a", 14));
  // The MTU bounds the payload alone: 1500 + 14 = 1514 is the longest frame accepted.
  EXPECT_OK(forward("a", 1514));
  EXPECT_THAT(forward("a", 1515), FailsAs(ErrOversize));
  EXPECT_THAT(forward("z", 60), FailsAs(ErrUnknownPort));
  // Only the two accepted frames count as received: 14 + 1514 = 1528 bytes.
  EXPECT_EQ(CountersOfA(),
            (PortCounters{.FramesIn = 2, .BytesIn = 1528, .DroppedRunt = 1, .DroppedMTU = 1}));
  // Only the stranger counts here, having no port to be charged to; the runt and the oversized
  // frame are charged to a.
  EXPECT_EQ(sw_->totals().rejected, 1);
}

TEST_F(SwitchTest, LearnsFollowsAndForgetsStations) {
  // B has not been heard yet, so the frame floods to all but its sender, and A is learned at a.
  EXPECT_THAT(Send("a", Station('B'), Station('A')), ElementsAre("b", "c"));
  EXPECT_THAT(Send("b", Station('A'), Station('B')), ElementsAre("a"));
  EXPECT_THAT(Send("a", Station('A'), Station('D')), IsEmpty()) << "both are behind one port";

  sw_->Attach("es", "a");
  EXPECT_EQ(CountersOfA(), PortCounters());
  EXPECT_THAT(Send("b", Station('A'), Station('B')), ElementsAre("a")) << "kept on re-attaching";

  Send("c", kBroadcast, Station('A'));
  EXPECT_THAT(Send("b", Station('A'), Station('B')), ElementsAre("c")) << "the station moved";

  // Detaching forgets the stations behind c, and attaching it again does not bring them back, so
  // the frame for A floods.
  sw_->Detach("c");
  sw_->Attach("es", "c");
  EXPECT_THAT(Send("b", Station('A'), Station('B')), ElementsAre("a", "c"));
}

// Were the broadcast address learned as a station at a, the second frame would go to a alone.
TEST_F(SwitchTest, GroupSourceCannotCaptureBroadcasts) {
  EXPECT_THAT(Send("a", Station('B'), kBroadcast), ElementsAre("b", "c"));
  EXPECT_THAT(Send("b", kBroadcast, Station('B')), ElementsAre("a", "c"));
}

TEST_F(SwitchTest, CountsAFloodThatReachesNobody) {
  sw_->Detach("b");
  sw_->Detach("c");
  EXPECT_THAT(Send("a", kBroadcast, Station('A')), IsEmpty());
  EXPECT_EQ(CountersOfA().DroppedNoPeer, 1);
  EXPECT_EQ(sw_->totals().flooded, 1);
}

// Frames of several senders and verdicts mixed in one batch, as one read brings them.
TEST_F(SwitchTest, DecidesABatchFrameByFrame) {
  const std::string frames[] = {
      MakeFrame(kBroadcast, Station('A')),    // a: floods, and b learns where A is
      MakeFrame(Station('A'), Station('B')),  // b: to a alone
      MakeFrame(Station('A'), Station('B'), 13),
      MakeFrame(Station('B'), Station('C')),  // c: to b alone, as b spoke above
      MakeFrame(Station('A'), Station('Z')),
      MakeFrame(Station('C'), Station('A')),  // a: to c alone
      MakeFrame(Station('A'), Station('B')),  // b: to a, as before
      MakeFrame(Station('A'), Station('B')),  // c: to a, and B has moved to c
      MakeFrame(Station('B'), Station('A')),  // a: to c alone
  };
  const std::string_view senders[] = {"a", "b", "b", "c", "z", "a", "b", "c", "a"};
  std::vector<Arrival> arrivals;
  // An arrival only views its frame, so the strings must live until the batch is decided.
  for (size_t i = 0; i < std::size(frames); ++i)
    arrivals.push_back({senders[i], AsBytes(frames[i])});
  std::vector<Verdict> verdicts;
  std::vector<Route> routes{{99, 99}};
  sw_->ForwardBatch(arrivals, verdicts, routes);

  EXPECT_THAT(verdicts, ElementsAre(Verdict::kAccepted, Verdict::kAccepted, Verdict::kRunt,
                                    Verdict::kAccepted, Verdict::kUnknownPort, Verdict::kAccepted,
                                    Verdict::kAccepted, Verdict::kAccepted, Verdict::kAccepted));
  std::vector<std::pair<std::string, uint32_t>> sent;
  for (const Route& route : routes) sent.emplace_back(*sw_->AddrOf(route.to), route.arrival);
  // The numbers are places in the whole batch, so the refused arrivals 2 and 4 leave gaps. Arrival
  // 0 floods and has two routes.
  EXPECT_THAT(sent, ElementsAre(std::pair("b", 0u), std::pair("c", 0u), std::pair("a", 1u),
                                std::pair("b", 3u), std::pair("c", 5u), std::pair("a", 6u),
                                std::pair("a", 7u), std::pair("c", 8u)));
  // a sent arrivals 0, 5 and 8, 3 * 60 = 180 bytes, and was sent 1, 6 and 7. BytesOut stays 0
  // because no deliveries were noted.
  EXPECT_EQ(CountersOfA(), (PortCounters{.FramesIn = 3, .FramesOut = 3, .BytesIn = 180}));
  EXPECT_EQ(sw_->totals().rejected, 1);
}

TEST_F(SwitchTest, CountsDeliveriesOnlyOfPortsStillAttached) {
  // Taken before b goes, to keep its old ID for the checks below.
  const std::vector<Port> ports = sw_->Ports();
  sw_->Detach("b");
  const Delivery deliveries[] = {{ports[0].ID, 60, 1}, {ports[1].ID, 60, 0}, {ports[0].ID, 14, 2}};
  sw_->NoteDeliveries(deliveries);
  // Both entries for a add up, 60 + 14 bytes and 1 + 2 failures. FramesOut stays 0, as noting
  // deliveries does not count frames.
  EXPECT_EQ(CountersOfA(), (PortCounters{.BytesOut = 74, .SendErrors = 3}));
  EXPECT_FALSE(sw_->AddrOf(ports[1].ID));

  // Attached again, b is a new port to whoever kept the old one's number.
  const uint64_t generation = sw_->generation();
  sw_->Attach("es", "b");
  EXPECT_NE(sw_->generation(), generation);
  EXPECT_NE(sw_->Ports().at(1).ID, ports[1].ID);
  sw_->Attach("es-again", "a");
  EXPECT_EQ(sw_->Ports().at(0).ID, ports[0].ID);
}

TEST_F(SwitchTest, FailedReloadDetachesNothing) {
  TempDir dir;
  auto reload = [&](std::string_view text) { return ReloadPorts(*sw_, dir.Write("ports", text)); };
  EXPECT_THAT(reload("[{"), FailsWith(StartsWith("parsing " + dir.Path("ports") + ": ")));
  EXPECT_THAT(reload(R"([{"addr":"d"},{"execution_space_id":"es-2"},{"addr":"e"}])"),
              FailsWith("port for \"es-2\" has no address"));
  // The three ports of the fixture and d, which stands before the entry without an address: a
  // failed reload may attach, but does not detach.
  EXPECT_EQ(sw_->Ports().size(), 4);

  // The unknown key is ignored, and ports absent from the list are detached.
  EXPECT_OK(reload(R"([{"addr":"b","colour":"red"}])"));
  EXPECT_THAT(sw_->Ports(), ElementsAre(Field(&Port::Addr, "b")));
  EXPECT_OK(reload("null"));
  EXPECT_THAT(sw_->Ports(), IsEmpty());
}

}  // namespace
}  // namespace tormel::vnet
