/*
 * Drives the queues through a small test device on a channel subsystem rig, with queue structures
 * laid out by hand in guest storage. The device routes two channel commands to its queue object
 * and collects output frames as strings. A test normally describes queues with qdr(), then calls
 * establish() and activate() in that order, fills buffers with buffer(), and finally signals,
 * processes or receives. Results are read back from guest storage, the subchannel status and the
 * queue object's own state.
 */
#include "engine/hw/s390x/s390_qdio.h"

#include <gmock/gmock.h>

#include "engine/hw/s390x/css_rig.h"

namespace tormel::engine::s390x {
namespace {

using ::testing::ElementsAre;

constexpr uint64_t kQdrAt = 0x20000;
constexpr uint64_t kQibAt = 0x21000;
// Per queue q (inputs 0-3, outputs 4-7): SLIB, SL, SLSB, and the SBALs of its buffers.
constexpr uint64_t queue_base(unsigned q) { return 0x40000 + 0x10000 * uint64_t{q}; }
constexpr uint64_t slib_of(unsigned q) { return queue_base(q); }
// Holds 128 addresses of 8 bytes, 0x400 in all, and so ends exactly where the state bytes begin.
constexpr uint64_t sl_of(unsigned q) { return queue_base(q) + 0x800; }
constexpr uint64_t slsb_of(unsigned q) { return queue_base(q) + 0xC00; }
// Each buffer has 0x100 bytes for its sixteen 16-byte entries. All 128 end at offset 0x9000,
// inside the queue's 0x10000 region.
constexpr uint64_t sbal_of(unsigned q, unsigned b) { return queue_base(q) + 0x1000 + 0x100 * b; }

// A data subchannel that answers the two queue commands through its QDIO state.
class QdioDevice : public CcwDevice {
 public:
  static constexpr TypeInfo kType{.name = "qdio-test-device", .parent = &CcwDevice::kType};

  QdioDevice() : CcwDevice(kType) {}
  ~QdioDevice() override {
    // `queues` is a member, so the attachment has to end before it is destroyed. There is no
    // subchannel to detach from if realize() failed to create one.
    if (subchannel() != nullptr) subchannel()->css().detach_qdio(*subchannel());
  }

  bool realize(EngineError& error) override {
    SenseId id{.cu_type = 0x1731, .cu_model = 1, .dev_type = 0x1732, .dev_model = 1};
    QdioQueues::fill_ciws(id, 0);
    if (!create_subchannel(id, 0x11, error)) return false;
    // The service callback does nothing, so tests look at take_pending() and call process_output()
    // themselves, at a moment they choose.
    subchannel()->css().attach_qdio(*subchannel(), queues, [] {});
    queues.output = [this](std::span<const std::span<const uint8_t>> pieces) {
      // Joining the pieces gives one string per buffer and copies the bytes while the spans are
      // still valid.
      std::string frame;
      for (const auto& piece : pieces) frame.append(piece.begin(), piece.end());
      sent.push_back(frame);
    };
    return true;
  }

  int ccw_callback(Subchannel& sch, const Ccw1& ccw) override {
    if (ccw.cmd == 0x1B) return queues.establish(sch, ccw);
    if (ccw.cmd == 0x1F) return queues.activate(sch, ccw);
    return -ENOSYS;
  }

  QdioQueues queues;
  std::vector<std::string> sent;
};

class QdioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.ok());
    device = rig.plug(std::make_unique<QdioDevice>(), {{"devno", "fe.0.0600"}});
    sch = device->subchannel();
    rig.enable(*sch);
  }

  // Rewrites the whole block with a valid description, which also wipes whatever an earlier case
  // spoiled.
  void qdr(uint8_t iqd, uint8_t oqd) {
    uint8_t* q = rig.at(kQdrAt);
    std::fill_n(q, 320, 0);
    q[5] = iqd;
    q[7] = oqd;
    q[9] = 8;
    q[11] = 8;
    store_be<uint64_t>(q + 48, kQibAt);
    for (unsigned i = 0; i < unsigned{iqd} + oqd; ++i) {
      // Follows the slot rule of establish(): with one input, the first output still uses the
      // addresses of queue 4.
      const unsigned queue = i < iqd ? i : 4 + (i - iqd);
      store_be<uint64_t>(q + 64 + 32 * i, slib_of(queue));
      store_be<uint64_t>(q + 64 + 32 * i + 8, sl_of(queue));
      store_be<uint64_t>(q + 64 + 32 * i + 16, slsb_of(queue));
    }
  }

  Scsw establish(uint16_t count = 320) {
    rig.ccw1(kCcwsAt, 0x1B, 0, count, kQdrAt);
    return rig.run(*sch, kCcwsAt);
  }

  // A failed assertion returns from this helper only; the calling test carries on.
  void activate() {
    rig.ccw1(kCcwsAt, 0x1F, 0, 0, 0);
    ASSERT_EQ(rig.start(*sch, kCcwsAt, kOrbFormat1 | kOrbSuspend), cc(0));
    ASSERT_EQ(device->queues.state(), QdioQueues::State::kActive);
  }

  // Buffer b of queue q: its SBAL in the SL, and SBALEs of these lengths, the last one flagged.
  void buffer(unsigned q, unsigned b, const std::vector<uint32_t>& lengths, uint8_t state) {
    store_be<uint64_t>(rig.at(sl_of(q) + 8 * b), sbal_of(q, b));
    uint8_t* sbal = rig.at(sbal_of(q, b));
    // The 256 bytes cleared here hold sixteen entries, so `lengths` may have at most that many.
    std::fill_n(sbal, 256, 0);
    for (size_t i = 0; i < lengths.size(); ++i) {
      sbal[16 * i] = i + 1 == lengths.size() ? 0x40 : 0;
      store_be<uint32_t>(sbal + 16 * i + 4, lengths[i]);
      // The address depends on queue and entry but not on the buffer, so buffers of one queue
      // share their data areas. Entry 1 of queue 4 is at 0x181000.
      store_be<uint64_t>(sbal + 16 * i + 8, 0x100000 + 0x20000 * uint64_t{q} + 0x1000 * i);
    }
    *rig.at(slsb_of(q) + b) = state;
  }

  CssRig rig;
  // Declared after `rig` so that it is destroyed first: its destructor still reaches the channel
  // subsystem through the subchannel.
  std::unique_ptr<QdioDevice> device;
  Subchannel* sch = nullptr;
};

TEST_F(QdioTest, EstablishChecksTheQueueDescription) {
  qdr(1, 1);
  // One byte short of the 320 required. This fails the check of the CCW itself and gives a program
  // check, unlike the unit checks for bad contents below.
  EXPECT_EQ(establish(319).cstat, kProgramCheck);
  struct Case {
    const char* name;
    void (*spoil)(uint8_t* qdr);
  };
  const Case refused[] = {
      {"five input queues", [](uint8_t* q) { q[5] = 5; }},
      {"format", [](uint8_t* q) { q[0] = 1; }},
      {"descriptor size", [](uint8_t* q) { q[9] = 4; }},
      {"storage list at 0x1200", [](uint8_t* q) { store_be<uint64_t>(q + 64 + 8, 0x1200); }},
      {"no queue information block", [](uint8_t* q) { store_be<uint64_t>(q + 48, 0); }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    qdr(1, 1);
    c.spoil(rig.at(kQdrAt));
    EXPECT_EQ(establish().dstat, kUnitCheck);
    EXPECT_EQ(device->queues.state(), QdioQueues::State::kInactive);
  }
  qdr(1, 4);
  // The earlier refusals must leave the adapter inactive, or this valid request would be refused
  // as well.
  EXPECT_EQ(establish().dstat, kChannelEnd | kDeviceEnd);
  EXPECT_EQ(device->queues.state(), QdioQueues::State::kEstablished);
  EXPECT_EQ(establish().dstat, kUnitCheck);  // already established

  // SSQD describes the queues.
  uint8_t* request = rig.at(kChscAt);
  std::fill_n(request, 4096, 0);
  store_be<uint16_t>(request, 0x10);
  store_be<uint16_t>(request + 2, 0x24);
  store_be<uint32_t>(request + 4, sch->schid());
  store_be<uint16_t>(request + 10, sch->schid());
  ASSERT_EQ(rig.css().chsc(kChscAt), cc(0));
  const uint8_t* descriptor = rig.at(kChscAt + 24);
  EXPECT_EQ(descriptor[0], 0xC0);
  EXPECT_EQ(descriptor[6], 0x20);
  EXPECT_EQ(descriptor[9], 1);
  EXPECT_EQ(descriptor[11], 4);
}

TEST_F(QdioTest, ActivateSuspendsTheProgramAndDisableResetsTheQueues) {
  // Activation without established queues has to end in a unit check, not in suspension.
  rig.ccw1(kCcwsAt, 0x1F, 0, 0, 0);
  EXPECT_EQ(rig.run(*sch, kCcwsAt, kOrbFormat1 | kOrbSuspend).dstat, kUnitCheck);
  qdr(1, 1);
  establish();
  activate();
  const Scsw scsw = rig.status(*sch);
  EXPECT_EQ(scsw.ctrl & kSuspended, kSuspended);
  EXPECT_EQ(scsw.ctrl & kStatusPending, 0);
  EXPECT_FALSE(rig.css().interruption_pending());

  rig.css().reset_subchannel(*sch);
  EXPECT_EQ(device->queues.state(), QdioQueues::State::kInactive);
}

TEST_F(QdioTest, SignalAdapterAcceptsOnlyWritesToEstablishedQueues) {
  qdr(1, 2);
  establish();
  activate();
  // Each row has the function code, the queue mask and the expected condition code. With two
  // output queues, 0x20000000 names a third and is refused.
  const std::tuple<uint64_t, uint32_t, unsigned> cases[] = {
      {0x80, 0x80000000, 3}, {0x01, 0x80000000, 3}, {0x00, 0x20000000, 3}, {0x00, 0xC0000000, 0}};
  for (const auto& [gr0, mask, expected] : cases) {
    SCOPED_TRACE(mask);
    // The high bit goes in set and must come back cleared, even on refusal. signal() leaves the
    // register alone, so this checks siga() itself.
    uint64_t r0 = gr0 | 0x80000000;
    EXPECT_EQ(rig.css().siga(r0, sch->sch_id_word(), mask, 0), cc(expected));
    EXPECT_EQ(r0, gr0);
  }
  // Only the last row was accepted, so any other bit here would come from a refused signal.
  EXPECT_EQ(device->queues.take_pending(), 0xC0000000u);
}

TEST_F(QdioTest, OutputBuffersAreSentOrMarkedAndRaiseOnePci) {
  qdr(1, 1);
  establish();
  activate();
  buffer(4, 0, {0}, 0x62);            // empty: completes without output
  buffer(4, 1, {3, 2}, 0x62);         // sent as one frame of five bytes
  buffer(4, 2, {0x8000, 0x8001}, 0x62);  // 65537 bytes: error
  std::copy_n("abc", 3, rig.at(0x100000 + 0x20000 * 4));
  std::copy_n("de", 2, rig.at(0x100000 + 0x20000 * 4 + 0x1000));
  // False because the queue stopped at its fourth buffer, which is not primed, after using 3 of
  // its share of 64.
  EXPECT_FALSE(device->queues.process_output(*sch, 0x80000000, 64));
  EXPECT_THAT(device->sent, ElementsAre("abcde"));
  EXPECT_EQ(*rig.at(slsb_of(4) + 0), 0xA1);
  EXPECT_EQ(*rig.at(slsb_of(4) + 1), 0xA1);
  EXPECT_EQ(*rig.at(slsb_of(4) + 2), 0xAF);
  // Three buffers, one of them in error, still share a single interruption.
  EXPECT_EQ(device->queues.pci_count(), 1u);
  ASSERT_TRUE(rig.css().take_interruption());
  const auto [code, scsw] = rig.test(*sch);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(scsw.cstat, 0x80);
  // The PCI is intermediate status: the ACTIVATE QUEUES program stays suspended.
  EXPECT_EQ(rig.status(*sch).ctrl & kSuspended, kSuspended);
}

TEST_F(QdioTest, InboundUnitsFillInputBuffersAndTheCursorWraps) {
  qdr(1, 1);
  establish();
  activate();
  buffer(0, 0, {64, 64}, 0x41);
  std::string unit(100, 'u');
  EXPECT_TRUE(device->queues.receive(
      *sch, 0, {reinterpret_cast<const uint8_t*>(unit.data()), unit.size()}));
  const uint8_t* sbal = rig.at(sbal_of(0, 0));
  EXPECT_EQ(load_be<uint32_t>(sbal + 4), 64u);
  EXPECT_EQ(sbal[0] & 0x40, 0);
  EXPECT_EQ(load_be<uint32_t>(sbal + 20), 36u);
  EXPECT_EQ(sbal[16] & 0x40, 0x40);
  EXPECT_EQ(*rig.at(slsb_of(0)), 0x82);
  // No empty buffer: nothing is delivered and the cursor stays.
  EXPECT_FALSE(device->queues.receive(*sch, 0, {reinterpret_cast<const uint8_t*>("x"), 1}));
  // Too small a buffer is an error that still moves the cursor.
  buffer(0, 1, {8}, 0x41);
  EXPECT_FALSE(device->queues.receive(
      *sch, 0, {reinterpret_cast<const uint8_t*>(unit.data()), unit.size()}));
  EXPECT_EQ(*rig.at(slsb_of(0) + 1), 0x8F);
  // Buffers 0 and 1 are used, so the cursor is at 2. The 126 deliveries below take it through
  // buffer 127 and back to 0, where the last unit lands once that buffer is made empty again.
  for (unsigned b = 2; b < 128; ++b) buffer(0, b, {16}, 0x41);
  for (unsigned b = 2; b < 128; ++b) {
    ASSERT_TRUE(device->queues.receive(*sch, 0, {reinterpret_cast<const uint8_t*>("y"), 1}));
  }
  buffer(0, 0, {16}, 0x41);
  EXPECT_TRUE(device->queues.receive(*sch, 0, {reinterpret_cast<const uint8_t*>("z"), 1}));
  EXPECT_EQ(*rig.at(slsb_of(0)), 0x82);
}

}  // namespace
}  // namespace tormel::engine::s390x
