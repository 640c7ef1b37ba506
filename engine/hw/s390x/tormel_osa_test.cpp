/*
 * Drives a three-channel network adapter from the guest's side, with real channel programs run on
 * a rig and a recording network backend behind it. The fixture plugs the device and enables its
 * subchannels; its helpers then run one WRITE or READ each, walk the connection up to state 7, or
 * set up the queues and prime buffers in them. The helpers share one channel program address, one
 * message area and one reply area, so each call overwrites what the previous one left there.
 */
#include "engine/hw/s390x/tormel_osa.h"

#include <gmock/gmock.h>

#include "engine/hw/s390x/css_rig.h"
#include "engine/platform/timer.h"

namespace tormel::engine::s390x {
namespace {

using ::testing::ElementsAre;

// Guest storage layout for all tests. The areas must not overlap: a reply may fill 4,096 bytes
// from 0x9000, and the queue regions start only at 0x40000.
constexpr uint64_t kMessageAt = 0x8000;
constexpr uint64_t kReplyAt = 0x9000;
constexpr uint64_t kQdrAt = 0x20000;
constexpr uint64_t kQibAt = 0x21000;
// Each queue owns 64 KiB: the storage list at +0x800, the state bytes at +0xC00 and the buffer
// lists from +0x1000. For queue 4 that gives 0x80000, 0x80800, 0x80C00 and 0x81000.
constexpr uint64_t queue_base(unsigned q) { return 0x40000 + 0x10000 * uint64_t{q}; }
constexpr uint64_t sl_of(unsigned q) { return queue_base(q) + 0x800; }
constexpr uint64_t slsb_of(unsigned q) { return queue_base(q) + 0xC00; }
constexpr uint64_t sbal_of(unsigned q, unsigned b) { return queue_base(q) + 0x1000 + 0x100 * b; }
// Pieces lie 4 KiB apart, so a piece of 4,096 bytes just fits before the next one. Piece 1 of
// queue 4 is at 0x181000.
constexpr uint64_t data_of(unsigned q, unsigned i) { return 0x100000 + 0x20000 * uint64_t{q} + 0x1000 * i; }

using Bytes = std::vector<uint8_t>;

// Records what the adapter sends and delivers frames from the host.
class RecordingNet : public NetBackend {
 public:
  static constexpr TypeInfo kType{.name = "recording-net", .parent = &NetBackend::kType};
  RecordingNet() : NetBackend(kType) {}

  // Joins the pieces, so that a test compares whole frames however the adapter split them.
  void send(std::span<const std::span<const uint8_t>> pieces) override {
    Bytes frame;
    for (const auto& piece : pieces) frame.insert(frame.end(), piece.begin(), piece.end());
    sent.push_back(frame);
  }
  void from_host(const Bytes& frame) { deliver(frame); }

  std::vector<Bytes> sent;
};

// Control messages as the guest driver lays them out: the PDU header at 16, whose byte 17 leads
// to the byte that holds the encapsulation offset, at 43.
Bytes message(size_t length, uint8_t e, bool ipa = false) {
  // The length must be at least 44, because byte 16 + 20 + 7 = 43 is written without a check. A
  // shorter PDU has to be built by hand, as the handshake test does with its 30 bytes.
  Bytes m(length, 0);
  m[11] = 16;
  m[16 + 17] = 20;
  m[16 + 20 + 7] = e;
  if (ipa) m[16 + 4] = 0xC1;
  return m;
}

// Byte 11 holds the port here, while message() uses the same byte for the offset of the PDU
// header. The fixture sets no port property, so the adapter keeps port 0 and refuses any other.
Bytes idx_activate(uint8_t port) {
  Bytes m(34, 0);
  m[2] = 0xC3;
  m[4] = 0x55;
  m[8] = 0x03;
  m[9] = 0x44;
  m[11] = port;
  return m;
}

class OsaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.ok());
    auto made = std::make_unique<TormelOsaDevice>();
    // Must come before the plug, which moves the pointer away. The backend is registered before it
    // too, since the netdev property refers to it by the name net0.
    objects.add(*made);
    objects.add(net, "net0");
    device = rig.plug(std::move(made), {{"devno", "fe.0.0600"},
                                        {"netdev", "net0"},
                                        {"mac", "02:00:00:aa:bb:cc"}});
    for (auto c : {TormelOsaDevice::kRead, TormelOsaDevice::kWrite, TormelOsaDevice::kData}) {
      ASSERT_NE(device->channel(c), nullptr);
      rig.enable(*device->channel(c));
    }
  }

  Subchannel& sch(TormelOsaDevice::Channel c) { return *device->channel(c); }

  // One WRITE of the whole message; the channel program always ends normally.
  void write(TormelOsaDevice::Channel c, const Bytes& m) {
    std::copy(m.begin(), m.end(), rig.at(kMessageAt));
    rig.ccw1(kCcwsAt, 0x01, 0, static_cast<uint16_t>(m.size()), kMessageAt);
    // This holds even for messages that the adapter ignores or refuses, so a caller has to judge
    // the outcome by the reply and the connection state.
    EXPECT_EQ(rig.run(sch(c), kCcwsAt).dstat, kChannelEnd | kDeviceEnd);
  }

  // A READ of `count` bytes when a reply is queued: the bytes stored.
  Bytes read(TormelOsaDevice::Channel c, uint16_t count = 4096) {
    // Overwrites the previous reply, so that stale bytes cannot pass for new ones.
    std::fill_n(rig.at(kReplyAt), 4096, 0xEE);
    // Replies are mostly shorter than the count, hence the suppressed length indication.
    rig.ccw1(kCcwsAt, 0x02, kSuppressLength, count, kReplyAt);
    const Scsw scsw = rig.run(sch(c), kCcwsAt, kOrbFormat1 | kOrbSuspend);
    EXPECT_EQ(scsw.dstat, kChannelEnd | kDeviceEnd);
    // The residual count tells how much was stored: a 99-byte reply to a READ of 4,096 leaves
    // 3,997.
    return Bytes(rig.at(kReplyAt), rig.at(kReplyAt) + (count - scsw.count));
  }

  // Two IDX activations lead to states 1 and 2, and the five connection steps to 3 through 7. An
  // activation is answered on the channel it was written to, but the steps go out on WRITE and are
  // answered on READ.
  void handshake() {
    write(TormelOsaDevice::kRead, idx_activate(0));
    read(TormelOsaDevice::kRead);
    write(TormelOsaDevice::kWrite, idx_activate(0));
    read(TormelOsaDevice::kWrite);
    Bytes ulp = message(107, 50);
    // Selects layer 2. The handshake test puts 0x03 in this byte and gets no answer.
    ulp[0x50] = 0x08;
    for (const Bytes& m : {message(99, 50), message(100, 50), ulp, message(108, 50), message(85, 50)}) {
      write(TormelOsaDevice::kWrite, m);
      // Each reply is fetched before the next step, because a newer reply replaces one not yet
      // read.
      read(TormelOsaDevice::kRead);
    }
    ASSERT_EQ(device->conn_state(), 7u);
  }

  // Builds the queue description for one input and one output queue, establishes the queues and
  // then activates them. It needs an enabled data subchannel but no handshake: frames can flow
  // with the connection still in state 0.
  void queues_up() {
    uint8_t* q = rig.at(kQdrAt);
    std::fill_n(q, 320, 0);
    q[5] = 1;
    q[7] = 1;
    q[9] = 8;
    q[11] = 8;
    store_be<uint64_t>(q + 48, kQibAt);
    for (unsigned i = 0; i < 2; ++i) {
      // Region 0 serves the input queue and region 4 the output queue. With i = 1 the storage list
      // address 0x80800 lands at byte 64 + 32 + 8 = 104.
      const unsigned queue = i == 0 ? 0 : 4;
      store_be<uint64_t>(q + 64 + 32 * i, queue_base(queue));
      store_be<uint64_t>(q + 64 + 32 * i + 8, sl_of(queue));
      store_be<uint64_t>(q + 64 + 32 * i + 16, slsb_of(queue));
    }
    rig.ccw1(kCcwsAt, 0x1B, 0, 320, kQdrAt);
    ASSERT_EQ(rig.run(sch(TormelOsaDevice::kData), kCcwsAt).dstat, kChannelEnd | kDeviceEnd);
    // Placed 0x100 further on, so that a later program at kCcwsAt does not overwrite the activate
    // command.
    rig.ccw1(kCcwsAt + 0x100, 0x1F, 0, 0, 0);
    ASSERT_EQ(rig.start(sch(TormelOsaDevice::kData), kCcwsAt + 0x100, kOrbFormat1 | kOrbSuspend),
              cc(0));
    ASSERT_TRUE(device->can_receive());
  }

  // Fills in one buffer and sets its state byte last, when the list is complete. The tests pass
  // 0x41 for an empty input buffer and 0x62 for a primed output buffer. A list has room for 16
  // entries of 16 bytes.
  void buffer(unsigned q, unsigned b, const std::vector<uint32_t>& lengths, uint8_t state) {
    store_be<uint64_t>(rig.at(sl_of(q) + 8 * b), sbal_of(q, b));
    uint8_t* sbal = rig.at(sbal_of(q, b));
    std::fill_n(sbal, 256, 0);
    for (size_t i = 0; i < lengths.size(); ++i) {
      // Marks the last entry: for three lengths, entries 0 and 1 get 0 and entry 2 gets 0x40.
      sbal[16 * i] = i + 1 == lengths.size() ? 0x40 : 0;
      store_be<uint32_t>(sbal + 16 * i + 4, lengths[i]);
      store_be<uint64_t>(sbal + 16 * i + 8, data_of(q, i));
    }
    *rig.at(slsb_of(q) + b) = state;
  }

  // Members are destroyed in reverse order, so the device goes first, while the backend, the
  // container and the rig still exist.
  CssRig rig;
  ObjectContainer objects;
  RecordingNet net;
  std::unique_ptr<TormelOsaDevice> device;
};

TEST_F(OsaTest, ThreeSubchannelsOnOneChannelPath) {
  const uint8_t chpid = sch(TormelOsaDevice::kRead).schib.pmcw.chpid[0];
  for (unsigned c = 0; c < 3; ++c) {
    const Subchannel& s = sch(static_cast<TormelOsaDevice::Channel>(c));
    EXPECT_EQ(s.devno(), 0x0600 + c);
    EXPECT_EQ(s.schib.pmcw.chpid[0], chpid);
    EXPECT_EQ(s.id.cu_type, 0x1731);
    EXPECT_EQ(s.id.dev_type, 0x1732);
    EXPECT_EQ(s.id.ciws.size(), c == 2 ? 3u : 1u);
  }
  rig.ccw1(kCcwsAt, 0xFA, kSuppressLength, 200, kReplyAt);
  const Scsw scsw = rig.run(sch(TormelOsaDevice::kWrite), kCcwsAt);
  // The count of 200 is larger than the record, so the residual shows its true size.
  EXPECT_EQ(200 - scsw.count, 128);
  const uint8_t* rcd = rig.at(kReplyAt);
  EXPECT_THAT(Bytes(rcd + 2, rcd + 5), ElementsAre(0x17, 0x32, 0x01));
  EXPECT_THAT(Bytes(rcd + 8, rcd + 11), ElementsAre(0xC2, 0xC4, 0xD5));
  // The record repeats the types from the sense ID data: 0x1732 at byte 2 and 0x1731 here.
  EXPECT_THAT(Bytes(rcd + 30, rcd + 32), ElementsAre(0x17, 0x31));
  // The queue commands belong to the data channel.
  rig.ccw1(kCcwsAt, 0x1B, 0, 320, kQdrAt);
  EXPECT_EQ(rig.run(sch(TormelOsaDevice::kWrite), kCcwsAt).dstat & kUnitCheck, kUnitCheck);
  // Command reject.
  EXPECT_EQ(sch(TormelOsaDevice::kWrite).sense_data[0], 0x80);
}

// Walks the connection from state 0 to 7 with wrong messages in between. Each of those must leave
// both the state and the reply unchanged.
TEST_F(OsaTest, HandshakeAnswersEachStepInOrder) {
  // IDX on a port other than the adapter's: negative, with cause 0x19.
  write(TormelOsaDevice::kRead, idx_activate(1));
  Bytes reply = read(TormelOsaDevice::kRead);
  ASSERT_EQ(reply.size(), 34u);
  EXPECT_EQ(reply[8] & 0x03, 0);
  EXPECT_EQ(reply[9], 0x19);
  EXPECT_EQ(device->conn_state(), 0u);

  write(TormelOsaDevice::kRead, idx_activate(0));
  reply = read(TormelOsaDevice::kRead);
  EXPECT_EQ(reply[2], 0x03);
  // The request had 0x55 here and 0xC3 in byte 2, so the reply is not a plain echo.
  EXPECT_EQ(reply[4], 0);
  EXPECT_EQ(reply[8], 0x02);
  EXPECT_EQ(reply[11], 0x80);
  EXPECT_THAT(Bytes(reply.begin() + 12, reply.begin() + 22),
              ElementsAre('B', 'D', 'N', 0x00, 0x02, 0x01, 0, 0, 0, 1));
  EXPECT_EQ(device->conn_state(), 1u);

  // CM_ENABLE before the write channel is active: no reply, and a READ stays suspended.
  write(TormelOsaDevice::kWrite, message(99, 50));
  // Kept apart from kCcwsAt, because the writes below rebuild that address while this READ is
  // still suspended.
  rig.ccw1(kCcwsAt + 0x200, 0x02, kSuppressLength, 200, kReplyAt);
  ASSERT_EQ(rig.start(sch(TormelOsaDevice::kRead), kCcwsAt + 0x200, kOrbFormat1 | kOrbSuspend),
            cc(0));
  EXPECT_FALSE(rig.harness().wait_io(20'000'000));
  EXPECT_EQ(rig.status(sch(TormelOsaDevice::kRead)).ctrl & kSuspended, kSuspended);

  write(TormelOsaDevice::kWrite, idx_activate(0));
  read(TormelOsaDevice::kWrite);
  EXPECT_EQ(device->conn_state(), 2u);
  // The suspended READ is resumed by the reply to CM_ENABLE.
  write(TormelOsaDevice::kWrite, message(99, 50));
  ASSERT_TRUE(rig.harness().wait_io(kIoPatienceNs));
  auto [code, scsw] = rig.test(sch(TormelOsaDevice::kRead));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(scsw.dstat, kChannelEnd | kDeviceEnd);
  // The reply is as long as the 99-byte request.
  EXPECT_EQ(200 - scsw.count, 99);
  EXPECT_THAT(Bytes(rig.at(kReplyAt + 50 + 0x13), rig.at(kReplyAt + 50 + 0x17)),
              ElementsAre('B', 'D', 'F', 0x00));
  EXPECT_EQ(device->conn_state(), 3u);

  // One row of a sequence, not an independent case: each row starts in the state that the row
  // before it left.
  struct Step {
    const char* name;
    Bytes message;
    size_t reply_length;  // 0: no reply
    uint32_t state;
    size_t token_at;
    std::array<uint8_t, 3> token;
  };
  Bytes layer3 = message(107, 50);
  layer3[0x50] = 0x03;
  Bytes short_pdu(30, 0);
  short_pdu[11] = 16;
  Bytes ulp70 = message(107, 70);
  ulp70[0x50] = 0x08;
  // In the row with offset 71, a 4-byte token at 71 + 0x1A would end at byte 101 of a 100-byte
  // message. The 107-byte ULP_ENABLE gets 114 bytes back, which leaves room for the byte checked
  // at 70 + 0x2B = 113.
  const Step steps[] = {
      {"DM_ACT out of order", message(85, 50), 0, 3, 0, {}},
      {"CM_SETUP offset too far", message(100, 71), 0, 3, 0, {}},
      {"CM_SETUP", message(100, 50), 100, 4, 50 + 0x1A, {'B', 'D', 'C'}},
      {"ULP_ENABLE layer 3", layer3, 0, 4, 0, {}},
      {"ULP_ENABLE e 70", ulp70, 114, 5, 70 + 0x13, {'B', 'D', 'U'}},
      {"ULP_SETUP", message(108, 50), 108, 6, 50 + 0x1A, {'B', 'E', 'U'}},
      {"unknown length", message(90, 50), 0, 6, 0, {}},
      {"too short for its header", short_pdu, 0, 6, 0, {}},
      {"DM_ACT", message(85, 50), 85, 7, 0, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    write(TormelOsaDevice::kWrite, step.message);
    EXPECT_EQ(device->reply(TormelOsaDevice::kRead).size(), step.reply_length);
    EXPECT_EQ(device->conn_state(), step.state);
    // With nothing queued, a READ would suspend instead of ending, and read() expects an end.
    if (step.reply_length == 0) continue;
    reply = read(TormelOsaDevice::kRead);
    ASSERT_EQ(reply.size(), step.reply_length);
    if (step.token_at != 0) {
      EXPECT_THAT(Bytes(reply.begin() + step.token_at, reply.begin() + step.token_at + 4),
                  ElementsAre(step.token[0], step.token[1], step.token[2], 0x00));
    }
    // Only the ULP_ENABLE reply has this length. 0x05DC is 1,500.
    if (step.reply_length == 114) {
      EXPECT_THAT(Bytes(reply.begin() + 70 + 0x17, reply.begin() + 70 + 0x19), ElementsAre(0, 0x18));
      EXPECT_THAT(Bytes(reply.begin() + 70 + 0x1F, reply.begin() + 70 + 0x21),
                  ElementsAre(0x05, 0xDC));
      EXPECT_EQ(reply[70 + 0x2B], 0x03);
    }
  }
}

TEST_F(OsaTest, ReadsTakeTheLatestReplyAndCutItToTheCount) {
  write(TormelOsaDevice::kRead, idx_activate(1));
  write(TormelOsaDevice::kRead, idx_activate(0));
  Bytes reply = read(TormelOsaDevice::kRead, 16);
  // The other 18 bytes of the 34-byte reply are dropped, not kept for the next READ.
  EXPECT_EQ(reply.size(), 16u);
  EXPECT_EQ(reply[8], 0x02);  // the second, positive one
  EXPECT_TRUE(device->reply(TormelOsaDevice::kRead).empty());
  // A READ without a data address loses the reply.
  write(TormelOsaDevice::kRead, idx_activate(0));
  rig.ccw1(kCcwsAt, 0x02, kSuppressLength, 16, 0);
  EXPECT_EQ(rig.run(sch(TormelOsaDevice::kRead), kCcwsAt).cstat, kProgramCheck);
  EXPECT_TRUE(device->reply(TormelOsaDevice::kRead).empty());
}

TEST_F(OsaTest, AssistCommandsAnswerWithinTheMessage) {
  handshake();
  struct Case {
    const char* name;
    uint8_t command;
    // The whole message has 50 bytes more. The MAC address takes e + 56 to e + 61, so 62 is the
    // shortest length that can hold it and 61 must fail.
    size_t length;  // from e
    uint32_t sub = 0;
    uint16_t rc;
  };
  constexpr uint8_t e = 50;
  const Case cases[] = {
      {"start LAN", 0x01, 12, 0, 0},
      {"set MAC", 0x21, 12, 0, 0},
      {"query assists", 0xB2, 24, 0, 0},
      {"query assists, message of e + 12", 0xB2, 12, 0, 1},
      {"adapter parameters, short", 0xB8, 43, 1, 1},
      {"query commands", 0xB8, 56, 1, 0},
      {"read MAC", 0xB8, 62, 2, 0},
      {"read MAC, short", 0xB8, 61, 2, 1},
      {"unknown sub-command", 0xB8, 62, 9, 1},
      {"unknown command", 0x77, 12, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes m = message(e + c.length, e, true);
    m[e] = c.command;
    // The sub-command is stored only where it fits, which leaves out the cases of 12 and 24 bytes.
    if (e + 36 <= m.size()) store_be<uint32_t>(&m[e + 32], c.sub);
    write(TormelOsaDevice::kWrite, m);
    const Bytes reply = read(TormelOsaDevice::kRead);
    // Answers are written into the request's own length, whether the command succeeds or not.
    ASSERT_EQ(reply.size(), m.size());
    EXPECT_EQ(load_be<uint16_t>(&reply[e + 4]), c.rc);
    if (c.command == 0xB2 && c.rc == 0) {
      EXPECT_EQ(load_be<uint32_t>(&reply[e + 12]), 0x400u);
      EXPECT_EQ(load_be<uint32_t>(&reply[e + 16]), 0x400u);
    }
    if (c.command == 0xB8 && c.sub == 2 && c.rc == 0) {
      EXPECT_THAT(Bytes(reply.begin() + e + 56, reply.begin() + e + 62),
                  ElementsAre(0x02, 0, 0, 0xAA, 0xBB, 0xCC));
      EXPECT_EQ(reply[e + 40] & 0x80, 0x80);
    }
    if (c.rc == 1 && c.length < 44) {
      // Nothing but the return code changes.
      Bytes expected = m;
      store_be<uint16_t>(&expected[e + 4], 1);
      EXPECT_EQ(reply, expected);
    }
  }
  // Before the connection is up, an IPA is ignored rather than taken as a step.
  write(TormelOsaDevice::kRead, idx_activate(0));
  // Activating READ again takes the connection back from state 7. This reply has to be fetched, or
  // the final check would find it instead of none.
  read(TormelOsaDevice::kRead);
  Bytes m = message(e + 24, e, true);
  m[e] = 0x01;
  write(TormelOsaDevice::kWrite, m);
  EXPECT_TRUE(device->reply(TormelOsaDevice::kRead).empty());
}

TEST_F(OsaTest, FramesMoveBetweenTheQueuesAndTheNetdev) {
  EXPECT_FALSE(device->can_receive());
  queues_up();
  // Out: the 32-byte header is dropped, across pieces; a bare header sends nothing.
  buffer(4, 0, {20, 12 + 3, 2}, 0x62);
  // The header ends 12 bytes into the second piece (20 + 12 = 32), so 37 bytes in all leave a
  // 5-byte frame.
  std::copy_n("abc", 3, rig.at(data_of(4, 1) + 12));
  std::copy_n("de", 2, rig.at(data_of(4, 2)));
  buffer(4, 1, {32}, 0x62);
  uint64_t gr0 = 0x80000000;
  // The leftmost mask bit selects the first output queue, the one kept in region 4.
  EXPECT_EQ(rig.css().siga(gr0, sch(TormelOsaDevice::kData).sch_id_word(), 0x80000000, 0), cc(0));
  rig.harness().wait_io(20'000'000);
  EXPECT_THAT(net.sent, ElementsAre(Bytes{'a', 'b', 'c', 'd', 'e'}));
  // The buffer with the bare header is handed back as well, although nothing was sent from it.
  EXPECT_EQ(*rig.at(slsb_of(4) + 1), 0xA1);
  while (rig.css().take_interruption()) {
  }

  // In: a 1,500-byte frame becomes a 1,532-byte unit.
  buffer(0, 0, {4096}, 0x41);
  net.from_host(Bytes(1500, 0x5A));
  const uint8_t* sbal = rig.at(sbal_of(0, 0));
  EXPECT_EQ(load_be<uint32_t>(sbal + 4), 1532u);
  const uint8_t* unit = rig.at(data_of(0, 0));
  // Bytes 6 and 7 give the frame length without the header: 0x05DC = 1,500.
  EXPECT_THAT(Bytes(unit, unit + 8), ElementsAre(0x02, 0, 0, 0, 0, 0x20, 0x05, 0xDC));
  EXPECT_EQ(unit[32], 0x5A);

  // No empty buffer: the frame waits until the guest primes one and a millisecond passes.
  net.from_host(Bytes(60, 0x11));
  EXPECT_EQ(net.held(), 1u);
  buffer(0, 1, {4096}, 0x41);
  // Moves the virtual clock by exactly the retry interval, so the test does not depend on real
  // time.
  virtual_clock_step(TormelOsaDevice::kRetryNs);
  EXPECT_EQ(net.held(), 0u);
  // 60 + 32 = 92, in buffer 1 because the first frame used up buffer 0.
  EXPECT_EQ(load_be<uint32_t>(rig.at(sbal_of(0, 1)) + 4), 92u);

  // Disabling the data subchannel stops the frames; the connection state stays.
  rig.css().reset_subchannel(sch(TormelOsaDevice::kData));
  EXPECT_FALSE(device->can_receive());
}

}  // namespace
}  // namespace tormel::engine::s390x
