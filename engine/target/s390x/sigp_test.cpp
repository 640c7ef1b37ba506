/*
 * Runs the orders against fake processors and checks the answers, the changes to the target and
 * the bytes left in storage. The fixture has processors at addresses 0 and 2 with a gap at 1, and
 * sends from address 0 unless a test calls s390_sigp itself. The fakes share 1 MiB of storage,
 * which sets the limits that the address tests probe. Shutdown requests are kept outside the
 * fixture, so they can outlast a test.
 */
#include "engine/target/s390x/sigp.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/platform/byte_order.h"
#include "engine/platform/system_request.h"
#include "engine/platform/timer.h"

namespace tormel::engine::s390x {
namespace {

// Keeps just enough behaviour to observe: kicks are counted, resets are listed in order, and the
// stopped state follows start, stop and reset. A new one is stopped, so a test must start the
// processors it wants operating.
class FakeProcessor : public SigpProcessor {
 public:
  FakeProcessor(std::span<uint8_t> storage, uint16_t address) {
    env.storage = storage;
    env.cpu_address = address;
  }

  CpuState& state() override { return env; }
  bool stopped() const override { return stopped_; }
  bool check_stopped() const override { return false; }
  bool running() const override { return !stopped_ && !waiting; }
  void start() override { stopped_ = false; }
  void stop() override { stopped_ = true; }
  void reset(ResetType type) override {
    // Resets the real CpuState as well, so state set up before a reset order cannot be relied on
    // after it.
    s390_cpu_state_reset(env, type);
    resets.push_back(type);
    stopped_ = true;
  }
  void kick() override { ++kicks; }

  CpuState env;
  bool waiting = false;
  int kicks = 0;
  std::vector<ResetType> resets;

 private:
  bool stopped_ = true;
};

class SigpTest : public ::testing::Test {
 protected:
  SigpResult sigp(uint16_t address, SigpOrder order, uint64_t parameter = 0) {
    return s390_sigp(first_.env, processors_, address, order, parameter);
  }

  // Declared before the processors, which take a span of it when they are constructed.
  std::vector<uint8_t> storage_ = std::vector<uint8_t>(1 << 20);
  FakeProcessor first_{storage_, 0};
  FakeProcessor second_{storage_, 2};
  std::vector<SigpProcessor*> processors_ = {&first_, nullptr, &second_};
};

void expect_result(const SigpResult& result, unsigned cc, uint32_t status = 0) {
  EXPECT_EQ(result.cc, cc);
  // The status has a meaning only with code 1, so for other codes it is not compared.
  if (cc == 1) {
    EXPECT_EQ(result.status, status);
  }
}

TEST_F(SigpTest, OrdersChangeTheTargetAndAnswerWithItsStatus) {
  first_.start();
  // Address 1 is a null entry and address 3 lies past the end of the list; both give code 3.
  expect_result(sigp(1, SigpOrder::kSense), 3);
  expect_result(sigp(3, SigpOrder::kSense), 3);
  expect_result(sigp(2, SigpOrder::kSense), 1, kSigpStopped);
  expect_result(sigp(2, SigpOrder::kSenseRunningStatus), 1, kSigpNotRunning);
  expect_result(sigp(2, SigpOrder::kStart), 0);
  expect_result(sigp(2, SigpOrder::kSense), 0);
  expect_result(sigp(2, SigpOrder::kSenseRunningStatus), 0);
  second_.waiting = true;
  expect_result(sigp(2, SigpOrder::kSenseRunningStatus), 1, kSigpNotRunning);

  // One external call at a time; it names its sender.
  expect_result(sigp(2, SigpOrder::kExternalCall), 0);
  EXPECT_EQ(second_.env.external_call_address, 0);
  expect_result(sigp(2, SigpOrder::kExternalCall), 1, kSigpExternalCallPending);
  expect_result(sigp(2, SigpOrder::kSense), 1, kSigpExternalCallPending);
  // Sent by processor 2 to itself, so that two different senders are pending after the next order.
  expect_result(s390_sigp(second_.env, processors_, 2, SigpOrder::kEmergencySignal, 0), 0);
  expect_result(sigp(2, SigpOrder::kEmergencySignal), 0);
  EXPECT_TRUE(second_.env.emergency_signals.test(0) && second_.env.emergency_signals.test(2));
  EXPECT_EQ(second_.env.pending_int, kPendingExternalCall | kPendingEmergencySignal);
  // One accepted external call and two emergency signals; the refused call did not kick.
  EXPECT_EQ(second_.kicks, 3);

  expect_result(sigp(2, SigpOrder::kStop), 0);
  EXPECT_TRUE(second_.stopped());
  expect_result(sigp(2, SigpOrder::kRestart), 0);
  EXPECT_FALSE(second_.stopped());
  EXPECT_TRUE(second_.env.pending_int & kPendingRestart);

  expect_result(sigp(2, SigpOrder::kCpuReset), 0);
  expect_result(sigp(2, SigpOrder::kInitialCpuReset), 0);
  EXPECT_EQ(second_.resets, (std::vector{ResetType::kCpu, ResetType::kInitialCpu}));
  // 0x07 has no enumerator, so it falls through the switch.
  expect_result(sigp(2, static_cast<SigpOrder>(0x07)), 1, kSigpInvalidOrder);
}

// The guest powers off by stopping the others and then itself: the last stop, by either order,
// shuts the machine down, and a stop that leaves one operating does not.
TEST_F(SigpTest, TheStopThatLeavesNoProcessorOperatingShutsTheMachineDown) {
  for (const SigpOrder order : {SigpOrder::kStop, SigpOrder::kStopAndStoreStatus}) {
    SCOPED_TRACE(static_cast<int>(order));
    // Drops a request left by an earlier pass or test. StoreStatusLaysOutTheSaveAreas, for one,
    // stops processor 2 while processor 0 is stopped too, and leaves such a request behind.
    take_shutdown_request();
    first_.start();
    second_.start();
    expect_result(sigp(2, order), 0);
    EXPECT_FALSE(take_shutdown_request());
    // The sender is the last one operating and stops itself.
    expect_result(sigp(0, order), 0);
    EXPECT_EQ(take_shutdown_request(), ShutdownCause::kGuestShutdown);
  }
  // A reset stops a processor too, but is no power-off.
  first_.start();
  expect_result(sigp(0, SigpOrder::kInitialCpuReset), 0);
  EXPECT_FALSE(take_shutdown_request());
}

TEST_F(SigpTest, PrefixAndStatusOrdersNeedAStoppedTargetAndStorage) {
  second_.start();
  expect_result(sigp(2, SigpOrder::kSetPrefix, 0x8000), 1, kSigpIncorrectState);
  expect_result(sigp(2, SigpOrder::kStoreStatusAtAddress, 0x8000), 1, kSigpIncorrectState);
  // Stops the fake directly and not by an order, so no shutdown is requested although both
  // processors are now stopped.
  second_.stop();
  // 0x100000 is the first address past the 1 MiB of storage. In the next order, 0x81FFF loses its
  // low 13 bits and becomes prefix 0x80000.
  expect_result(sigp(2, SigpOrder::kSetPrefix, 0x100000), 1, kSigpInvalidParameter);
  expect_result(sigp(2, SigpOrder::kSetPrefix, 0x81FFF), 0);
  EXPECT_EQ(second_.env.prefix, 0x80000);
  expect_result(sigp(2, SigpOrder::kStoreStatusAtAddress, 0xFFE00), 0);
  expect_result(sigp(2, SigpOrder::kStoreStatusAtAddress, 0xFFF00), 0);  // 512-byte boundary
  expect_result(sigp(2, SigpOrder::kStoreStatusAtAddress, 0x100000), 1, kSigpInvalidParameter);
  // The prefix is at 0x1318 among the assigned locations, so at offset 0x118 of an area stored
  // elsewhere.
  EXPECT_EQ(load_be<uint32_t>(&storage_[0xFFE00 + 0x118]), 0x80000);
}

TEST_F(SigpTest, StoreStatusLaysOutTheSaveAreas) {
  CpuState& env = second_.env;
  // Each register file gets its own range of values, so a swapped area or a wrong stride shows up
  // as a wrong number.
  for (unsigned r = 0; r < 16; ++r) {
    env.gpr[r] = 0x1000 + r;
    env.fpr[r] = 0x2000 + r;
    env.aregs[r] = 0x3000 + r;
    env.cregs[r] = 0x4000 + r;
  }
  env.psw = {.mask = kPsw64BitAddressing | kPsw31BitAddressing, .address = 0x123456789A};
  // Set apart from the mask above, whose own code is 0: the stored PSW must show 2.
  env.cc.set(2);
  env.prefix = 0x6000;
  env.fpc = 0x00880000;
  env.tod_programmable = 0xBEEF;
  // The CPU timer counts 4096 units per microsecond, so 125 ns past the deadline reads as -512,
  // the 0xFFFFFFFFFFFFFE00 expected below.
  env.cpu_timer_deadline = clock_now_ns(Clock::kVirtual) - 125;  // 512 units ago
  env.clock_comparator = 0x1122334455667788;
  expect_result(sigp(2, SigpOrder::kStopAndStoreStatus), 0);
  EXPECT_TRUE(second_.stopped());

  // The first argument is a dummy that only selects the width and type to load.
  const auto at = [&]<typename T>(T, uint64_t address) { return load_be<T>(&storage_[address]); };
  EXPECT_EQ(at(uint64_t{}, 0x1200 + 8 * 15), 0x200F);
  EXPECT_EQ(at(uint64_t{}, 0x1280 + 8 * 3), 0x1003);
  EXPECT_EQ(at(uint64_t{}, 0x1300), kPsw64BitAddressing | kPsw31BitAddressing | 0x0000200000000000);
  EXPECT_EQ(at(uint64_t{}, 0x1308), 0x123456789A);
  EXPECT_EQ(at(uint32_t{}, 0x1318), 0x6000);
  EXPECT_EQ(at(uint32_t{}, 0x131C), 0x00880000);
  EXPECT_EQ(at(uint32_t{}, 0x1324), 0xBEEF);
  EXPECT_EQ(at(uint64_t{}, 0x1328), 0xFFFFFFFFFFFFFE00);
  EXPECT_EQ(at(uint64_t{}, 0x1330), 0x0011223344556677);  // bits 0-55 from byte 0x1331
  EXPECT_EQ(at(uint32_t{}, 0x1340 + 4 * 15), 0x300F);
  EXPECT_EQ(at(uint64_t{}, 0x1380 + 8 * 14), 0x400E);
  EXPECT_EQ(storage_[163], 1);  // z/Architecture mode
}

TEST_F(SigpTest, SetArchitectureKeepsZArchitectureWhileTheOthersAreStopped) {
  // The sender runs throughout, which shows that it is exempt from the rule that the others be
  // stopped.
  first_.start();
  const struct {
    uint64_t parameter;
    bool other_running;
    unsigned cc;
    uint32_t status;
  } kCases[] = {
      {1, false, 0, 0},
      {2, false, 0, 0},
      {1, true, 1, kSigpIncorrectState},
      {0, false, 1, kSigpInvalidParameter},  // ESA/390 cannot come back
      {3, false, 1, kSigpInvalidParameter},
  };
  for (const auto& test : kCases) {
    if (test.other_running) {
      second_.start();
    } else {
      second_.stop();
    }
    // The order names a processor, but acts on the whole configuration.
    expect_result(sigp(0, SigpOrder::kSetArchitecture, test.parameter), test.cc, test.status);
  }
}

}  // namespace
}  // namespace tormel::engine::s390x
