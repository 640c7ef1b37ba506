#include "engine/target/s390x/cpu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>

#include "engine/platform/big_lock.h"
#include "engine/platform/cpu_thread.h"
#include "engine/platform/guest_memory.h"
#include "engine/platform/system_request.h"
#include "engine/target/s370x/storage_keys.h"
#include "engine/target/s370x/timers.h"
#include "engine/target/s390x/interruptions.h"
#include "engine/target/s390x/lowcore.h"
#include "test/support/expect.h"
#include "test/support/heap.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint64_t kMask64 = kPsw64BitAddressing | kPsw31BitAddressing;
constexpr uint64_t kWait = uint64_t{1} << (63 - 14);
// A disabled wait: every new PSW of these tests ends there, at an address of its own class.
constexpr uint64_t kStopMask = kMask64 | kWait;

// The machine around the processors: a queue of I/O interruptions and a service signal.
class FakeServices : public SystemServices {
 public:
  virtual ~FakeServices() = default;

  ServiceAnswer start_subchannel(uint32_t, const uint8_t*) override { return {}; }
  ServiceAnswer test_subchannel(uint32_t, uint8_t*) override { return {}; }
  ServiceAnswer store_subchannel(uint32_t, uint8_t*) override { return {}; }
  ServiceAnswer modify_subchannel(uint32_t, const uint8_t*) override { return {}; }
  ServiceAnswer clear_subchannel(uint32_t) override { return {}; }
  ServiceAnswer halt_subchannel(uint32_t) override { return {}; }
  ServiceAnswer resume_subchannel(uint32_t) override { return {}; }
  ServiceAnswer cancel_subchannel(uint32_t) override { return {}; }
  ServiceAnswer channel_subsystem_call(uint64_t) override { return {}; }
  ServiceAnswer signal_adapter(uint64_t&, uint64_t, uint64_t, uint64_t) override { return {}; }
  std::optional<IoInterruptionWords> take_io_interruption(uint8_t isc_mask) override {
    if (!io_interruption_pending(isc_mask)) return std::nullopt;
    const IoInterruptionWords words = io_.front();
    io_.pop_front();
    return words;
  }
  bool io_interruption_pending(uint8_t isc_mask) const override {
    return !io_.empty() && (isc_mask & (0x80 >> isc_of(io_.front()))) != 0;
  }
  // Every path is installed, and its reset reports at once.
  ServiceAnswer reset_channel_path(uint8_t chpid) override {
    reports_.push_back(0x44020000 | chpid);
    report_pending_ = true;
    return {};
  }
  std::optional<uint32_t> take_channel_report() override {
    if (reports_.empty()) return std::nullopt;
    const uint32_t crw = reports_.front();
    reports_.pop_front();
    return crw;
  }
  bool channel_report_pending() const override { return report_pending_; }
  bool floating_interruption_may_be_pending() const override {
    return !io_.empty() || report_pending_;
  }
  bool take_channel_report_condition() override { return std::exchange(report_pending_, false); }
  ServiceAnswer service_call(uint32_t, uint64_t) override { return {}; }
  std::optional<uint32_t> take_service_signal() override { return std::exchange(signal, {}); }
  bool service_signal_may_be_pending() const override { return signal.has_value(); }
  DiagnoseAnswer diagnose(const CpuState&, uint16_t, unsigned, unsigned) override { return {}; }
  SigpResult signal_processor(CpuState& sender, uint16_t address, SigpOrder order,
                              uint64_t parameter) override {
    return s390_sigp(sender, processors_, address, order, parameter);
  }
  const SystemIdentity& identity() const override { return identity_; }
  void purge_other_tlbs(const CpuState& sender, const TlbPurge& purge) override {
    sender.cpu->purge_other_tlbs(purge);
  }
  void rearm_other_comparators(const CpuState& setter) override {
    s390_rearm_other_comparators(processors_, setter);
  }

  std::span<SigpProcessor* const> processors() { return processors_; }
  void add(SigpProcessor* processor) { processors_.push_back(processor); }
  void post_io(IoInterruptionWords words) { io_.push_back(words); }

  std::optional<uint32_t> signal;

 private:
  static uint8_t isc_of(const IoInterruptionWords& words) { return words.identification >> 27 & 7; }

  std::vector<SigpProcessor*> processors_;
  SystemIdentity identity_;
  std::deque<IoInterruptionWords> io_;
  std::deque<uint32_t> reports_;
  bool report_pending_ = false;
};

class S390CpuTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kStorage = 1 << 20;

  S390CpuTest() : keys_(kStorage / kKeyBlockSize) {
    // Each test may run in a process of its own, whose clock has not been set.
    s370x::s370_tod_set(0x7D91048BCA000000);
    EngineError error;
    memory_ = GuestMemory::create(kStorage, error);
    for (unsigned i = 0; i < 2; ++i) {
      S390Cpu& cpu = cpus_[i];
      cpu.env.storage = {memory_->data(), memory_->size()};
      cpu.env.storage_keys = keys_;
      cpu.env.services = &services_;
      cpu.set_peers(peers_);
      EXPECT_TRUE(cpu.set_property("core-id", std::to_string(i), error)) << error.message();
      EXPECT_TRUE(cpu.realize(error)) << error.message();
      services_.add(&cpu);
    }
    EXPECT_EQ(s390_set_prefix(cpus_[1].env, 0x10000), ProgramCode::kNone);
    // Each class's new PSW is a disabled wait at 0x1000 plus its old PSW's location.
    for (const lowcore::PswPair pair : {lowcore::kRestart, lowcore::kExternal,
                                        lowcore::kSupervisorCall, lowcore::kProgram,
                                        lowcore::kMachineCheck, lowcore::kIo}) {
      for (const uint64_t prefix : {uint64_t{0}, uint64_t{0x10000}}) {
        store_be<uint64_t>(&memory_->data()[prefix + pair.new_psw], kStopMask);
        store_be<uint64_t>(&memory_->data()[prefix + pair.new_psw + 8], 0x1000 + pair.old_psw);
      }
    }
    take_guest_panic();
  }

  uint8_t* at(uint64_t address) { return &memory_->data()[address]; }
  void code(std::initializer_list<uint16_t> halfwords, uint64_t address = 0x2000) {
    for (const uint16_t halfword : halfwords) {
      store_be(at(address), halfword);
      address += 2;
    }
  }
  // Runs the processor on this thread until it halts.
  void run(S390Cpu& cpu) {
    cpu.set_halted(false);
    cpu.clear_exit_request();
    cpu.exec();
  }
  // Where the processor's disabled wait stopped it, as the engine learns it.
  uint64_t panic_address() {
    const std::optional<GuestPanic> panic = take_guest_panic();
    return panic ? panic->psw_address : 0;
  }
  uint64_t old_psw_address(uint32_t location, uint64_t prefix = 0) {
    return load_be<uint64_t>(at(prefix + location + 8));
  }

  static constexpr uint64_t kDat = uint64_t{1} << (63 - 5);
  static constexpr uint64_t kSegmentTable = 0x40000;
  static constexpr uint64_t kPageTable = 0x41000;
  // The segment table at kSegmentTable maps the first segment's pages to themselves through the
  // page table at kPageTable; every other segment is invalid.
  void map_first_segment() {
    store_be<uint64_t>(at(kSegmentTable), kPageTable);
    for (uint64_t segment = 1; segment < 512; ++segment) {
      store_be<uint64_t>(at(kSegmentTable + 8 * segment), uint64_t{1} << (63 - 58));
    }
    for (uint64_t page = 0; page < 256; ++page) {
      store_be<uint64_t>(at(kPageTable + 8 * page), page << 12);
    }
  }

  std::unique_ptr<GuestMemory> memory_;
  std::vector<uint8_t> keys_;
  FakeServices services_;
  S390Cpu cpus_[2];
  S390Cpu* const peers_[2] = {&cpus_[0], &cpus_[1]};
};

// Program and supervisor-call interruptions store the old PSW with the address behind the
// instruction and its length and code.
TEST_F(S390CpuTest, ProgramAndSupervisorCallInterruptions) {
  S390Cpu& cpu = cpus_[0];
  code({0xA719, 0x0005, 0x0A2A});  // lghi 1,5; svc 42
  cpu.start_at(kMask64, 0x2000);
  run(cpu);
  EXPECT_EQ(panic_address(), 0x1000u + lowcore::kSupervisorCall.old_psw);
  EXPECT_EQ(old_psw_address(lowcore::kSupervisorCall.old_psw), 0x2006u);
  EXPECT_EQ(load_be<uint16_t>(at(lowcore::kSvcCode.address)), 42);
  EXPECT_EQ(load_be<uint16_t>(at(lowcore::kSvcLength.address)), 2);
  EXPECT_EQ(cpu.env.gpr[1], 5u);
  EXPECT_GE(cpu.executed_instructions(), 2u);

  code({0xB2FF, 0x0000}, 0x3000);
  cpu.start_at(kMask64, 0x3000);
  run(cpu);
  EXPECT_EQ(panic_address(), 0x1000u + lowcore::kProgram.old_psw);
  EXPECT_EQ(old_psw_address(lowcore::kProgram.old_psw), 0x3004u);
  EXPECT_EQ(load_be<uint16_t>(at(lowcore::kProgramCode.address)), 0x01);
  EXPECT_EQ(load_be<uint16_t>(at(lowcore::kProgramLength.address)), 4);
}

// A program interruption whose new PSW is invalid is followed by one for that PSW, whose old PSW
// is the invalid one itself.
TEST_F(S390CpuTest, AnInvalidNewPswInterruptsAgain) {
  S390Cpu& cpu = cpus_[0];
  code({0x0000});
  store_be<uint64_t>(at(lowcore::kSupervisorCall.new_psw), kMask64 | (uint64_t{1} << 63));
  code({0x0A01});  // svc 1
  cpu.start_at(kMask64, 0x2000);
  run(cpu);
  EXPECT_EQ(panic_address(), 0x1000u + lowcore::kProgram.old_psw);
  EXPECT_EQ(load_be<uint16_t>(at(lowcore::kProgramCode.address)), 0x06);
  EXPECT_EQ(load_be<uint64_t>(at(lowcore::kProgram.old_psw)) >> 63, 1u);
}

// Each asynchronous class, when enabled, with the old PSW of the wait it ends and what identifies
// it; a restart also ends a disabled wait.
TEST_F(S390CpuTest, AsynchronousInterruptionsEndAnEnabledWait) {
  constexpr uint64_t kIo = uint64_t{1} << (63 - 6);
  constexpr uint64_t kExternal = uint64_t{1} << (63 - 7);
  struct Case {
    const char* name;
    uint64_t enabled;
    std::function<void(S390Cpu&)> make_pending;
    lowcore::PswPair pair;
    uint32_t code_location;
    uint16_t code;
  };
  const Case cases[] = {
      {"service signal", kExternal,
       [this](S390Cpu& cpu) {
         services_.signal = 0x00C0FFE0;
         cpu.env.cregs[0] |= uint64_t{1} << (63 - 54);
         cpu.env.pending_int |= kPendingServiceSignal;
       },
       lowcore::kExternal, lowcore::kExternalCode.address, kExternalServiceSignal},
      {"I/O", kIo,
       [this](S390Cpu& cpu) {
         cpu.env.cregs[6] = uint64_t{0x20} << 24;  // subclass 2
         services_.post_io({0x00010005, 0x11223344, 2u << 27});
       },
       lowcore::kIo, lowcore::kSubsystemId.address, 0x0001},
      {"restart", 0, [](S390Cpu& cpu) { cpu.env.pending_int |= kPendingRestart; },
       lowcore::kRestart, 0, 0},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    S390Cpu& cpu = cpus_[0];
    cpu.reset(ResetType::kClear);
    cpu.start_at(kMask64 | kWait | each.enabled, 0x4444);
    run(cpu);
    EXPECT_TRUE(cpu.halted());
    // An enabled wait is no panic; only a restart ends a disabled one.
    EXPECT_EQ(panic_address(), each.enabled != 0 ? 0u : 0x4444u);
    {
      const BigLockGuard guard;
      EXPECT_FALSE(cpu.has_work());
      each.make_pending(cpu);
      EXPECT_TRUE(cpu.has_work());
    }
    cpu.interrupt(kCpuInterruptHard);
    run(cpu);
    EXPECT_EQ(panic_address(), 0x1000u + each.pair.old_psw);
    EXPECT_EQ(old_psw_address(each.pair.old_psw), 0x4444u);
    EXPECT_TRUE(load_be<uint64_t>(at(each.pair.old_psw)) & kWait);
    if (each.code_location != 0) {
      EXPECT_EQ(load_be<uint16_t>(at(each.code_location)), each.code);
    }
  }
  EXPECT_EQ(load_be<uint32_t>(at(lowcore::kExternalParameter.address)), 0x00C0FFE0u);
  EXPECT_EQ(load_be<uint32_t>(at(lowcore::kIoParameter.address)), 0x11223344u);
}

// The clock comparator ends an enabled wait on the processor's own thread.
TEST_F(S390CpuTest, TheClockComparatorEndsAnEnabledWait) {
  constexpr uint64_t kExternal = uint64_t{1} << (63 - 7);
  S390Cpu& cpu = cpus_[0];
  CpuThread thread(cpu);
  {
    const BigLockGuard guard;
    cpu.env.cregs[0] |= uint64_t{1} << (63 - 52);
    cpu.env.clock_comparator = s390_tod_now() + s370x::ns_to_tod(5'000'000);
    cpu.timers.update_ckc_timer();
    cpu.start_at(kMask64 | kWait | kExternal, 0x5550);
  }
  thread.resume();
  EXPECT_EQ(panic_address(), 0u);
  {
    const BigLockGuard guard;
    virtual_clock_step(6'000'000);
    timers_run_due();
  }
  uint64_t address = 0;
  EXPECT_TRUE(test::Eventually([&] { return (address = panic_address()) != 0; }));
  EXPECT_EQ(address, 0x1000u + lowcore::kExternal.old_psw);
  EXPECT_EQ(load_be<uint16_t>(at(lowcore::kExternalCode.address)), kExternalClockComparator);
  EXPECT_EQ(old_psw_address(lowcore::kExternal.old_psw), 0x5550u);
  thread.pause();
}

// SIGP from one processor reaches the other on its own thread: an emergency signal ends its wait,
// and a restart starts it from the stopped state.
TEST_F(S390CpuTest, SignalsReachTheOtherProcessor) {
  constexpr uint64_t kExternal = uint64_t{1} << (63 - 7);
  S390Cpu& target = cpus_[1];
  CpuThread thread(target);
  {
    const BigLockGuard guard;
    target.env.cregs[0] |= uint64_t{1} << (63 - 49);
    target.start_at(kMask64 | kWait | kExternal, 0x6660);
  }
  thread.resume();
  {
    const BigLockGuard guard;
    const SigpResult result =
        s390_sigp(cpus_[0].env, services_.processors(), 1, SigpOrder::kEmergencySignal, 0);
    EXPECT_EQ(result.cc, 0u);
  }
  uint64_t address = 0;
  EXPECT_TRUE(test::Eventually([&] { return (address = panic_address()) != 0; }));
  EXPECT_EQ(address, 0x1000u + lowcore::kExternal.old_psw);
  EXPECT_EQ(load_be<uint16_t>(at(0x10000 + lowcore::kExternalCode.address)),
            kExternalEmergencySignal);
  EXPECT_EQ(load_be<uint16_t>(at(0x10000 + lowcore::kExternalCpuAddress.address)), 0);

  {
    const BigLockGuard guard;
    EXPECT_EQ(s390_sigp(cpus_[0].env, services_.processors(), 1, SigpOrder::kStop, 0).cc, 0u);
    EXPECT_TRUE(target.stopped());
    EXPECT_EQ(s390_sigp(cpus_[0].env, services_.processors(), 1, SigpOrder::kRestart, 0).cc, 0u);
  }
  EXPECT_TRUE(test::Eventually([&] { return (address = panic_address()) != 0; }));
  EXPECT_EQ(address, 0x1000u + lowcore::kRestart.old_psw);
  thread.pause();
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

// One processor copies a doubleword of a virtual page in a loop while the other changes the page's
// frame and purges: once the purge has returned, the loop copies from the new frame only.
TEST_F(S390CpuTest, APurgeReachesTheOtherProcessorBeforeItReturns) {
  map_first_segment();
  store_be<uint64_t>(at(kPageTable + 8 * 0x50), 0x60000);  // page 0x50 in frame 0x60
  store_be<uint64_t>(at(0x60000), 0xAAAA);
  store_be<uint64_t>(at(0x61000), 0xBBBB);
  // loop: lg 1,0(2); stg 1,0(3); brc 15,loop
  code({0xE310, 0x2000, 0x0004, 0xE310, 0x3000, 0x0024, 0xA7F4, 0xFFFA});

  S390Cpu& copier = cpus_[1];
  CpuThread thread(copier);
  {
    const BigLockGuard guard;
    copier.env.cregs[1] = kSegmentTable;
    copier.env.gpr[2] = 0x50000;
    copier.env.gpr[3] = 0x7000;
    copier.start_at(kMask64 | kDat, 0x2000);
  }
  thread.resume();
  EXPECT_TRUE(test::Eventually([&] { return load_be<uint64_t>(at(0x7000)) == 0xAAAA; }));

  store_be<uint64_t>(at(kPageTable + 8 * 0x50), 0x61000);
  s390_purge_all_tlbs(cpus_[0].env);
  store_be<uint64_t>(at(0x7000), 0);
  bool stale = false;
  EXPECT_TRUE(test::Eventually([&] {
    const uint64_t copied = load_be<uint64_t>(at(0x7000));
    stale |= copied == 0xAAAA;
    return copied == 0xBBBB;
  }));
  EXPECT_FALSE(stale);
  thread.pause();
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

// A comparator interruption made pending while external interruptions are off is taken as soon as
// STOSM turns them on, without anything else to wake the processor.
TEST_F(S390CpuTest, AnInterruptionPendingWhileMaskedIsTakenWhenTheMaskOpens) {
  S390Cpu& cpu = cpus_[0];
  code({0xAD01, 0x0300, 0xA7F4, 0x0000});  // stosm 0x300,0x01; here: brc 15,here
  CpuThread thread(cpu);
  {
    const BigLockGuard guard;
    cpu.env.cregs[0] |= uint64_t{1} << (63 - 52);
    cpu.env.clock_comparator = s390_tod_now() - 1;
    cpu.timers.update_ckc_timer();
    cpu.start_at(kMask64, 0x2000);
  }
  thread.resume();
  uint64_t address = 0;
  EXPECT_TRUE(test::Eventually([&] { return (address = panic_address()) != 0; }));
  EXPECT_EQ(address, 0x1000u + lowcore::kExternal.old_psw);
  EXPECT_EQ(load_be<uint16_t>(at(lowcore::kExternalCode.address)), kExternalClockComparator);
  EXPECT_EQ(old_psw_address(lowcore::kExternal.old_psw), 0x2004u);
  thread.pause();
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

// SIGP SET PREFIX moves a stopped processor's prefix area; once restarted, the processor reaches
// real 0-8191 in the new area, not through what its TLB remembers of the old one.
TEST_F(S390CpuTest, ARestartedProcessorUsesThePrefixThatSigpSet) {
  constexpr uint64_t kNewPrefix = 0x20000;
  // lg 1,0x100; stg 1,0x3000; lpswe 0x380
  code({0xE310, 0x0100, 0x0004, 0xE310, 0x0000, 0x0324, 0xB2B2, 0x0380}, 0x2100);
  for (const uint64_t prefix : {uint64_t{0x10000}, kNewPrefix}) {
    store_be<uint64_t>(at(prefix + lowcore::kRestart.new_psw), kMask64);
    store_be<uint64_t>(at(prefix + lowcore::kRestart.new_psw + 8), 0x2100);
    store_be<uint64_t>(at(prefix + 0x380), kStopMask);
    store_be<uint64_t>(at(prefix + 0x388), 0x999);
    store_be<uint64_t>(at(prefix + 0x100), prefix);
  }
  S390Cpu& target = cpus_[1];
  CpuThread thread(target);
  thread.resume();
  const auto sigp = [&](SigpOrder order, uint64_t parameter = 0) {
    const BigLockGuard guard;
    return s390_sigp(cpus_[0].env, services_.processors(), 1, order, parameter).cc;
  };
  EXPECT_EQ(sigp(SigpOrder::kRestart), 0u);
  EXPECT_TRUE(test::Eventually([&] { return panic_address() == 0x999; }));
  EXPECT_EQ(load_be<uint64_t>(at(0x3000)), 0x10000u);

  EXPECT_EQ(sigp(SigpOrder::kStop), 0u);
  EXPECT_EQ(sigp(SigpOrder::kSetPrefix, kNewPrefix), 0u);
  EXPECT_EQ(sigp(SigpOrder::kRestart), 0u);
  EXPECT_TRUE(test::Eventually([&] { return panic_address() == 0x999; }));
  EXPECT_EQ(load_be<uint64_t>(at(0x3000)), kNewPrefix);
  thread.pause();
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

// IPTE on one processor invalidates a page that the other keeps reading: once the IPTE has
// completed, the reader takes a page-translation exception on its next access to it.
TEST_F(S390CpuTest, IpteOnOneProcessorIsSeenByTheOther) {
  map_first_segment();
  // The reader: loop: lg 1,0(2); brc 15,loop
  code({0xE310, 0x2000, 0x0004, 0xA7F4, 0xFFFD});
  // The invalidator: ipte 4,5; svc 0
  code({0xB221, 0x0045, 0x0A00}, 0x3000);

  S390Cpu& reader = cpus_[1];
  CpuThread thread(reader);
  {
    const BigLockGuard guard;
    reader.env.cregs[1] = kSegmentTable;
    reader.env.gpr[2] = 0x50000;
    reader.start_at(kMask64 | kDat, 0x2000);
  }
  thread.resume();
  EXPECT_TRUE(test::Eventually([&] { return reader.executed_instructions() > 10000; }));

  S390Cpu& invalidator = cpus_[0];
  invalidator.env.gpr[4] = kPageTable;
  invalidator.env.gpr[5] = 0x50000;
  invalidator.start_at(kMask64, 0x3000);
  run(invalidator);
  EXPECT_EQ(old_psw_address(lowcore::kSupervisorCall.old_psw), 0x3006u) << "the IPTE completed";
  EXPECT_TRUE(load_be<uint64_t>(at(kPageTable + 8 * 0x50)) & (uint64_t{1} << (63 - 53)));

  // Both processors stop in a disabled wait; which of the two the engine hears of last is open.
  EXPECT_TRUE(test::Eventually([&] {
    return load_be<uint16_t>(at(0x10000 + lowcore::kProgramCode.address)) == 0x11;
  }));
  EXPECT_EQ(old_psw_address(lowcore::kProgram.old_psw, 0x10000), 0x2000u) << "nullified";
  EXPECT_EQ(load_be<uint64_t>(at(0x10000 + lowcore::kTranslationExceptionId.address)), 0x50000u);
  thread.pause();
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

// Two processors that stop each other at the same moment: neither waits for the other for ever.
TEST_F(S390CpuTest, ProcessorsThatStopEachOtherDoNotWaitForEver) {
  // lghi 3,<other>; sigp 0,3,5; here: brc 15,here
  code({0xA739, 0x0001, 0xAE03, 0x0005, 0xA7F4, 0x0000}, 0x2000);
  code({0xA739, 0x0000, 0xAE03, 0x0005, 0xA7F4, 0x0000}, 0x3000);
  CpuThread first(cpus_[0]);
  CpuThread second(cpus_[1]);
  first.resume();
  second.resume();
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    {
      const BigLockGuard guard;
      cpus_[0].start_at(kMask64, 0x2000);
      cpus_[1].start_at(kMask64, 0x3000);
    }
    // At least the one that signalled last is stopped; the other may still be looping.
    ASSERT_TRUE(test::Eventually([&] {
      const BigLockGuard guard;
      return cpus_[0].stopped() || cpus_[1].stopped();
    }));
    const BigLockGuard guard;
    cpus_[0].stop();
    cpus_[1].stop();
  }
  first.pause();
  second.pause();
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

// IPTE of one page purges that page alone, on both processors: each still reads another page
// through the translation its TLB holds, although that page's entry was changed without a purge,
// and each faults on the invalidated page.
TEST_F(S390CpuTest, IptePurgesTheOnePageFromEveryProcessor) {
  constexpr uint64_t kPurged = 0x50000;
  constexpr uint64_t kKept = 0x51000;
  constexpr uint64_t kKeptEntry = kPageTable + 8 * (kKept >> 12);
  map_first_segment();
  store_be<uint64_t>(at(kPageTable + 8 * (kPurged >> 12)), 0x60000);
  store_be<uint64_t>(at(kKeptEntry), 0x61000);
  store_be<uint64_t>(at(0x60000), 0xAAAA);
  store_be<uint64_t>(at(0x61000), 0xBBBB);  // the kept page's frame, as both TLBs have it
  store_be<uint64_t>(at(0x62000), 0xCCCC);  // the frame its changed entry names

  // The reader: loop: lg 1,0(2); lg 6,0(3); brc 15,loop. Its program interruption goes on with
  // DAT to: lg 1,0(3); stg 1,0(5); here: brc 15,here.
  code({0xE310, 0x2000, 0x0004, 0xE360, 0x3000, 0x0004, 0xA7F4, 0xFFFA});
  code({0xE310, 0x3000, 0x0004, 0xE310, 0x5000, 0x0024, 0xA7F4, 0x0000}, 0x4000);
  store_be<uint64_t>(at(0x10000 + lowcore::kProgram.new_psw), kMask64 | kDat);
  store_be<uint64_t>(at(0x10000 + lowcore::kProgram.new_psw + 8), 0x4000);
  // The invalidator: lg 6,0(3); stg 7,0(8) (the kept page's entry, no purge); ipte 4,5;
  // lg 1,0(3); stg 1,0(9); lg 1,0(2).
  code({0xE360, 0x3000, 0x0004, 0xE370, 0x8000, 0x0024, 0xB221, 0x0045, 0xE310, 0x3000, 0x0004,
        0xE310, 0x9000, 0x0024, 0xE310, 0x2000, 0x0004},
       0x3000);

  S390Cpu& reader = cpus_[1];
  CpuThread thread(reader);
  {
    const BigLockGuard guard;
    reader.env.cregs[1] = kSegmentTable;
    reader.env.gpr[2] = kPurged;
    reader.env.gpr[3] = kKept;
    reader.env.gpr[5] = 0x7008;
    reader.start_at(kMask64 | kDat, 0x2000);
  }
  thread.resume();
  EXPECT_TRUE(test::Eventually([&] { return reader.executed_instructions() > 10000; }));

  S390Cpu& invalidator = cpus_[0];
  invalidator.env.cregs[1] = kSegmentTable;
  invalidator.env.gpr[2] = kPurged;
  invalidator.env.gpr[3] = kKept;
  invalidator.env.gpr[4] = kPageTable;
  invalidator.env.gpr[5] = kPurged;
  invalidator.env.gpr[7] = 0x62000;
  invalidator.env.gpr[8] = kKeptEntry;
  invalidator.env.gpr[9] = 0x7010;
  invalidator.start_at(kMask64 | kDat, 0x3000);
  run(invalidator);
  EXPECT_EQ(load_be<uint16_t>(at(lowcore::kProgramCode.address)), 0x11);
  EXPECT_EQ(old_psw_address(lowcore::kProgram.old_psw), 0x301Cu) << "the load of the purged page";
  EXPECT_EQ(load_be<uint64_t>(at(lowcore::kTranslationExceptionId.address)), kPurged);
  EXPECT_EQ(load_be<uint64_t>(at(0x7010)), 0xBBBBu) << "the invalidator's TLB lost the kept page";

  EXPECT_TRUE(test::Eventually([&] { return load_be<uint64_t>(at(0x7008)) != 0; }));
  EXPECT_EQ(load_be<uint64_t>(at(0x7008)), 0xBBBBu) << "the reader's TLB lost the kept page";
  EXPECT_EQ(load_be<uint16_t>(at(0x10000 + lowcore::kProgramCode.address)), 0x11);
  EXPECT_EQ(load_be<uint64_t>(at(0x10000 + lowcore::kTranslationExceptionId.address)), kPurged);
  thread.pause();
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

// RRBE on one processor reaches the other's translation of the frame: the other's next fetch from
// it records the reference again.
TEST_F(S390CpuTest, ResetReferenceBitReachesTheOtherProcessor) {
  constexpr uint64_t kFrame = 0x60000;
  // The reader: loop: lg 1,0(2); brc 15,loop. The other: rrbe 0,2; svc 0.
  code({0xE310, 0x2000, 0x0004, 0xA7F4, 0xFFFD});
  code({0xB22A, 0x0002, 0x0A00}, 0x3000);
  S390Cpu& reader = cpus_[1];
  CpuThread thread(reader);
  {
    const BigLockGuard guard;
    reader.env.gpr[2] = kFrame;
    reader.start_at(kMask64, 0x2000);
  }
  thread.resume();
  const auto referenced = [&] {
    return (std::atomic_ref<uint8_t>(keys_[kFrame / kKeyBlockSize]).load() &
            s370x::kKeyReference) != 0;
  };
  EXPECT_TRUE(test::Eventually([&] { return reader.executed_instructions() > 10000; }));
  ASSERT_TRUE(referenced());

  S390Cpu& resetter = cpus_[0];
  resetter.env.gpr[2] = kFrame;
  resetter.start_at(kMask64, 0x3000);
  run(resetter);
  EXPECT_EQ(old_psw_address(lowcore::kSupervisorCall.old_psw), 0x3006u) << "the RRBE completed";
  EXPECT_TRUE(test::Eventually(referenced));
  thread.pause();
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

// One processor counts a word up with CSST, which stores each new count into a second word too;
// the other takes the first word with CS and then reads the second, which must never be behind:
// no processor sees the swap without the store.
TEST_F(S390CpuTest, CompareAndSwapAndStoreIsOneStepForTheOtherProcessor) {
  constexpr uint64_t kCounts = 0x8000;    // first operand; the second at +16, a mismatch at +32
  constexpr uint64_t kList = 0x8100;      // the replacement, then the store value at +16
  constexpr uint32_t kEnough = 2'000'000;
  // loop: l 3,0(7); la 4,1(3); st 4,0(1); st 4,16(1); csst 0(7),16(7),3; brc 15,loop
  code({0x5830, 0x7000, 0x4140, 0x3001, 0x5040, 0x1000, 0x5040, 0x1010, 0xC832, 0x7000, 0x7010,
        0xA7F4, 0xFFF5});
  // loop: cs 5,5,0(7); l 6,16(7); clr 6,5; brc 4,behind; brc 15,loop
  // behind: st 5,32(7); here: brc 15,here
  code({0xBA55, 0x7000, 0x5860, 0x7010, 0x1565, 0xA744, 0x0004, 0xA7F4, 0xFFF9, 0x5050, 0x7020,
        0xA7F4, 0x0000},
       0x3000);
  CpuThread counter(cpus_[0]);
  CpuThread checker(cpus_[1]);
  {
    const BigLockGuard guard;
    cpus_[0].env.gpr[0] = 0x200;  // compare a word, store a word
    cpus_[0].env.gpr[1] = kList;
    cpus_[0].env.gpr[7] = kCounts;
    cpus_[1].env.gpr[7] = kCounts;
    cpus_[0].start_at(kMask64, 0x2000);
    cpus_[1].start_at(kMask64, 0x3000);
  }
  counter.resume();
  checker.resume();
  const auto word = [&](uint64_t address) { return load_be<uint32_t>(at(address)); };
  EXPECT_TRUE(
      test::Eventually([&] { return word(kCounts) >= kEnough || word(kCounts + 32) != 0; }));
  counter.pause();
  checker.pause();
  EXPECT_EQ(word(kCounts + 32), 0u) << "the checker saw a count whose store had not been made";
  EXPECT_EQ(word(kCounts + 16), word(kCounts));
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

// RESET CHANNEL PATH makes a channel report, which ends an enabled wait as a machine-check
// interruption once CR14 allows it; the handler finds the registers in their save areas and
// stores the report word, and then finds none.
TEST_F(S390CpuTest, AChannelReportIsAMachineCheckWhenCr14AllowsIt) {
  constexpr uint64_t kCr14ChannelReport = uint64_t{1} << (63 - 35);
  constexpr uint64_t kWaitMask = kMask64 | kWait | kPswMachineCheck;
  // lghi 1,5; rchp; lpswe 0(2), an enabled wait at 0x2100.
  code({0xA719, 0x0005, 0xB23B, 0x0000, 0xB2B2, 0x2000});
  // The handler: stcrw 0x100(2); ipm 3; st 3,0x104(2); stcrw 0x108(2); ipm 4; st 4,0x10c(2);
  // lpswe 0x10(2), a disabled wait at 0x999.
  code({0xB239, 0x2100, 0xB222, 0x0030, 0x5030, 0x2104, 0xB239, 0x2108, 0xB222, 0x0040, 0x5040,
        0x210C, 0xB2B2, 0x2010},
       0x2200);
  store_be<uint64_t>(at(0x3000), kWaitMask);
  store_be<uint64_t>(at(0x3008), 0x2100);
  store_be<uint64_t>(at(0x3010), kStopMask);
  store_be<uint64_t>(at(0x3018), 0x999);
  store_be<uint64_t>(at(lowcore::kMachineCheck.new_psw), kMask64);
  store_be<uint64_t>(at(lowcore::kMachineCheck.new_psw + 8), 0x2200);

  S390Cpu& cpu = cpus_[0];
  cpu.env.gpr[2] = 0x3000;
  cpu.env.cregs[14] &= ~kCr14ChannelReport;
  cpu.start_at(kMask64, 0x2000);
  run(cpu);
  EXPECT_TRUE(cpu.halted()) << "waits: CR14 keeps the report pending";
  EXPECT_EQ(load_be<uint64_t>(at(lowcore::kMachineCheck.old_psw + 8)), 0u);

  cpu.env.cregs[14] |= kCr14ChannelReport;
  run(cpu);
  EXPECT_EQ(panic_address(), 0x999u);
  EXPECT_EQ(load_be<uint64_t>(at(lowcore::kMachineCheck.old_psw)), kWaitMask);
  EXPECT_EQ(load_be<uint64_t>(at(lowcore::kMachineCheck.old_psw + 8)), 0x2100u);
  EXPECT_EQ(load_be<uint64_t>(at(lowcore::kMachineCheckCode.address)) >> (63 - 9) & 1, 1u)
      << "channel report pending";
  EXPECT_EQ(load_be<uint64_t>(at(lowcore::kGprSaveArea + 8 * 1)), 5u);
  EXPECT_EQ(load_be<uint64_t>(at(lowcore::kControlRegisterSaveArea + 8 * 14)), cpu.env.cregs[14]);
  EXPECT_EQ(load_be<uint32_t>(at(0x3100)), 0x44020005u);
  EXPECT_EQ(load_be<uint32_t>(at(0x3104)) >> 28 & 3, 0u);
  EXPECT_EQ(load_be<uint32_t>(at(0x3108)), 0u);
  EXPECT_EQ(load_be<uint32_t>(at(0x310C)) >> 28 & 3, 1u);
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

// The kernel opens and closes its masks around every lock it takes. With nothing pending, a
// processor does so while another thread holds the big lock: hundreds of processors share it.
TEST_F(S390CpuTest, MasksThatOpenWithNothingPendingLeaveTheBigLockAlone) {
  S390Cpu& cpu = cpus_[0];
  // loop: stosm 0x300,0x03; stnsm 0x300,0xfc; brc 15,loop
  code({0xAD03, 0x0300, 0xACFC, 0x0300, 0xA7F4, 0xFFFC});
  CpuThread thread(cpu);
  {
    const BigLockGuard guard;
    cpu.env.cregs[0] |= uint64_t{1} << (63 - 52);
    cpu.env.cregs[6] = uint64_t{0xFF} << 24;
    cpu.start_at(kMask64, 0x2000);
  }
  thread.resume();
  EXPECT_TRUE(test::Eventually([&] { return cpu.executed_instructions() > 1000; }));
  {
    const BigLockGuard guard;
    const uint64_t before = cpu.executed_instructions();
    EXPECT_TRUE(test::Eventually([&] { return cpu.executed_instructions() > before + 100000; }));
  }
  // What comes pending meanwhile is still taken when the mask opens.
  {
    const BigLockGuard guard;
    cpu.env.clock_comparator = s390_tod_now() - 1;
    cpu.timers.update_ckc_timer();
  }
  uint64_t address = 0;
  EXPECT_TRUE(test::Eventually([&] { return (address = panic_address()) != 0; }));
  EXPECT_EQ(address, 0x1000u + lowcore::kExternal.old_psw);
  EXPECT_EQ(load_be<uint16_t>(at(lowcore::kExternalCode.address)), kExternalClockComparator);
  thread.pause();
}

// Most of the many processors of a machine run little or never: their blocks, jump cache and TLB
// grow with use.
TEST(S390CpuMemoryTest, AProcessorThatNeverRanHoldsNothingBig) {
  const size_t before = test::HeapBytesInUse();
  const auto cpu = std::make_unique<S390Cpu>();
  EXPECT_LT(test::HeapBytesInUse() - before, 32u * 1024);
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

// A processor comes into exec and leaves it without the big lock. Kicked again and again, it keeps
// doing so, and yet once stop or pause has returned it runs nothing until it is let go.
TEST_F(S390CpuTest, AProcessorThatKeepsComingBackIntoExecRunsNothingOnceStopped) {
  S390Cpu& cpu = cpus_[0];
  code({0xA7F4, 0x0000});  // here: brc 15,here
  CpuThread thread(cpu);
  const std::jthread kicker([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) static_cast<Cpu&>(cpu).kick();
  });
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const bool pausing = round % 2 != 0;
    cpu.start_at(kMask64, 0x2000);
    thread.resume();
    const uint64_t started = cpu.executed_instructions();
    ASSERT_TRUE(test::Eventually([&] { return cpu.executed_instructions() > started; }));
    const BigLockGuard guard;
    if (pausing) {
      thread.pause();
    } else {
      cpu.stop();
    }
    const uint64_t stopped = cpu.executed_instructions();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(cpu.executed_instructions(), stopped);
  }
  thread.pause();
}

// An idle processor that its comparator wakes delivers, and waits again, while another thread
// holds the big lock: hundreds of them would otherwise queue for it at every tick. So does one
// with the bit of a service signal that another processor has taken: every processor gets it.
TEST_F(S390CpuTest, AnIdleProcessorsOwnWakesLeaveTheBigLockAlone) {
  constexpr uint64_t kIo = uint64_t{1} << (63 - 6);
  constexpr uint64_t kExternal = uint64_t{1} << (63 - 7);
  S390Cpu& cpu = cpus_[0];
  // Runs the processor on another thread until it halts, while this one holds the big lock.
  const auto exec_without_the_lock = [&] {
    cpu.set_halted(false);
    cpu.clear_exit_request();
    std::atomic<bool> returned = false;
    std::thread processor;
    {
      const BigLockGuard guard;
      processor = std::thread([&] {
        cpu.exec();
        returned = true;
      });
      EXPECT_TRUE(test::Eventually([&] { return returned.load(); }));
    }
    processor.join();
  };
  cpu.env.cregs[0] |= uint64_t{1} << (63 - 52) | uint64_t{1} << (63 - 54);
  cpu.env.cregs[6] = uint64_t{0xFF} << 24;
  cpu.env.cregs[14] |= uint64_t{1} << (63 - 35);
  cpu.start_at(kMask64 | kWait | kIo | kExternal | kPswMachineCheck, 0x5550);
  cpu.env.pending_int |= kPendingServiceSignal;
  exec_without_the_lock();
  EXPECT_TRUE(cpu.halted());
  EXPECT_FALSE(cpu.env.pending_int & kPendingServiceSignal);
  EXPECT_EQ(panic_address(), 0u);

  cpu.env.clock_comparator = s390_tod_now() - 1;
  cpu.timers.update_ckc_timer();
  exec_without_the_lock();
  EXPECT_EQ(panic_address(), 0x1000u + lowcore::kExternal.old_psw);
  EXPECT_EQ(load_be<uint16_t>(at(lowcore::kExternalCode.address)), kExternalClockComparator);
  EXPECT_EQ(old_psw_address(lowcore::kExternal.old_psw), 0x5550u);
}

// A channel report made pending while machine checks are off, by a processor that has delivered
// since, is taken once LPSWE turns them on, with nothing else to wake the processor.
TEST_F(S390CpuTest, AChannelReportPendingWhileMaskedIsTakenWhenLpsweOpensTheMask) {
  S390Cpu& cpu = cpus_[0];
  cpu.env.cregs[14] |= uint64_t{1} << (63 - 35);
  cpu.env.gpr[2] = 0x3000;
  code({0xA719, 0x0005, 0xB23B, 0x0000, 0x0A00});  // lghi 1,5; rchp; svc 0
  code({0xB2B2, 0x2020}, 0x2100);                  // lpswe 0x20(2)
  code({0xA7F4, 0x0000}, 0x2200);                  // here: brc 15,here
  store_be<uint64_t>(at(lowcore::kSupervisorCall.new_psw), kMask64);
  store_be<uint64_t>(at(lowcore::kSupervisorCall.new_psw + 8), 0x2100);
  store_be<uint64_t>(at(0x3020), kMask64 | kPswMachineCheck);
  store_be<uint64_t>(at(0x3028), 0x2200);
  CpuThread thread(cpu);
  cpu.start_at(kMask64, 0x2000);
  thread.resume();
  uint64_t address = 0;
  EXPECT_TRUE(test::Eventually([&] { return (address = panic_address()) != 0; }));
  EXPECT_EQ(address, 0x1000u + lowcore::kMachineCheck.old_psw);
  EXPECT_EQ(old_psw_address(lowcore::kMachineCheck.old_psw), 0x2200u);
  thread.pause();
}

// A range of IPTE or IDTE reaches the other processor's TLB, unless its local-clearing control
// keeps the purge to the processor that gives it; either way the other's translation of the next
// page stays, although that page's entry was changed without a purge.
TEST_F(S390CpuTest, InvalidationRangesReachTheProcessorsTheirClearingNames) {
  constexpr uint64_t kKeptEntry = kPageTable + 8 * 0x52;
  struct Case {
    const char* name;
    bool tables;  // IDTE of two segment entries, or IPTE of two page entries
    uint8_t m4;
    uint64_t segment;  // the first one used
  };
  const Case cases[] = {
      {"IPTE", false, 0, 1},
      {"local IPTE", false, 1, 2},
      {"IDTE", true, 0, 4},
      {"local IDTE", true, 1, 8},
  };
  S390Cpu& invalidator = cpus_[0];
  S390Cpu& reader = cpus_[1];
  // The reader: lg 6,0(2); lg 6,0(3); lg 6,0(4); svc 0. Then: lg 6,0(4); stg 6,0(10);
  // lg 6,0(3); svc 0.
  code({0xE360, 0x2000, 0x0004, 0xE360, 0x3000, 0x0004, 0xE360, 0x4000, 0x0004, 0x0A00});
  code({0xE360, 0x4000, 0x0004, 0xE360, 0xA000, 0x0024, 0xE360, 0x3000, 0x0004, 0x0A00}, 0x2100);
  for (unsigned i = 0; i < std::size(cases); ++i) {
    const Case& each = cases[i];
    SCOPED_TRACE(each.name);
    map_first_segment();
    for (uint64_t segment = 1; segment < 12; ++segment) {
      store_be<uint64_t>(at(kSegmentTable + 8 * segment), kPageTable);
    }
    for (const uint64_t frame : {0x50000, 0x51000, 0x52000, 0x70000}) {
      store_be<uint64_t>(at(frame), frame >> 4);
    }
    const uint64_t first = each.segment << 20 | 0x50000;
    const uint64_t second = (each.segment + (each.tables ? 1 : 0)) << 20 | 0x51000;
    const uint64_t kept = (each.segment + (each.tables ? 2 : 0)) << 20 | 0x52000;
    {
      const BigLockGuard guard;
      reader.env.cregs[1] = kSegmentTable;
      reader.env.gpr[2] = first;
      reader.env.gpr[3] = second;
      reader.env.gpr[4] = kept;
      reader.env.gpr[10] = 0x7008;
      reader.start_at(kMask64 | kDat, 0x2000);
    }
    run(reader);
    ASSERT_EQ(panic_address(), 0x1000u + lowcore::kSupervisorCall.old_psw);
    store_be<uint64_t>(at(kKeptEntry), 0x70000);

    // The invalidator: lg 6,0(10); ipte 7,8,9,M4 or idte 7,0,8,M4; lg 6,0(10); svc 0.
    const uint64_t origin = 0x3000 + 0x100 * i;
    const uint16_t operation[] = {
        static_cast<uint16_t>(each.tables ? 0xB98E : 0xB221),
        static_cast<uint16_t>((each.tables ? 0 : 0x9000) | each.m4 << 8 | 0x78)};
    code({0xE360, 0xA000, 0x0004, operation[0], operation[1], 0xE360, 0xA000, 0x0004, 0x0A00},
         origin);
    invalidator.env.cregs[1] = kSegmentTable;
    invalidator.env.gpr[7] = each.tables ? kSegmentTable : kPageTable;
    invalidator.env.gpr[8] = each.tables ? (each.segment << 20 | 1) : first;
    invalidator.env.gpr[9] = 1;
    invalidator.env.gpr[10] = first;
    invalidator.start_at(kMask64 | kDat, origin);
    run(invalidator);
    EXPECT_EQ(panic_address(), 0x1000u + lowcore::kProgram.old_psw);
    EXPECT_EQ(load_be<uint16_t>(at(lowcore::kProgramCode.address)), each.tables ? 0x10 : 0x11)
        << "the invalidator's own TLB is purged";
    EXPECT_EQ(load_be<uint64_t>(at(lowcore::kTranslationExceptionId.address)), first);
    if (!each.tables) {
      EXPECT_EQ(invalidator.env.gpr[8], kept) << "the page index follows the range";
      EXPECT_EQ(invalidator.env.gpr[9], 0xFFu) << "the count is used up";
    }

    {
      const BigLockGuard guard;
      reader.start_at(kMask64 | kDat, 0x2100);
    }
    run(reader);
    EXPECT_EQ(load_be<uint64_t>(at(0x7008)), 0x5200u) << "the reader's TLB lost the next page";
    if (each.m4 != 0) {
      EXPECT_EQ(panic_address(), 0x1000u + lowcore::kSupervisorCall.old_psw);
      EXPECT_EQ(reader.env.gpr[6], 0x5100u) << "the reader's translation stays";
    } else {
      EXPECT_EQ(panic_address(), 0x1000u + lowcore::kProgram.old_psw);
      EXPECT_EQ(load_be<uint16_t>(at(0x10000 + lowcore::kProgramCode.address)),
                each.tables ? 0x10 : 0x11);
      EXPECT_EQ(load_be<uint64_t>(at(0x10000 + lowcore::kTranslationExceptionId.address)),
                second & ~uint64_t{0xFFF});
    }
  }
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

constexpr uint64_t kExternal = uint64_t{1} << (63 - 7);
constexpr uint64_t kComparatorSubclass = uint64_t{1} << (63 - 52);
constexpr uint64_t kCpuTimerSubclass = uint64_t{1} << (63 - 53);
constexpr int64_t kMillisecond = 1'000'000;

// Processor 0 sets the clock that processor 1's comparator and CPU timer are set against.
class S390SetClockTest : public S390CpuTest {
 protected:
  S390Cpu& setter_ = cpus_[0];
  S390Cpu& other_ = cpus_[1];

  // Runs SET CLOCK to `tod` on the setter, on this thread. It then waits with nothing enabled that
  // could end the wait, which is no panic.
  void set_clock(uint64_t tod) {
    store_be<uint64_t>(at(0x800), tod);
    store_be<uint64_t>(at(0x810), kMask64 | kWait | kExternal);
    store_be<uint64_t>(at(0x818), 0x3000);
    code({0xB204, 0x0800, 0xB2B2, 0x0810});  // sck 0x800; lpswe 0x810
    setter_.env.cregs[0] &= ~(kComparatorSubclass | kCpuTimerSubclass);
    setter_.start_at(kMask64, 0x2000);
    run(setter_);
    ASSERT_TRUE(setter_.halted());
    ASSERT_EQ(setter_.env.psw.address, 0x3000u);
  }
  bool comparator_pending(const S390Cpu& cpu) const {
    return (cpu.env.pending_int & kPendingClockComparator) != 0;
  }
  // What an external interruption of the other processor stored in its prefix area.
  uint16_t other_external_code() {
    return load_be<uint16_t>(at(0x10000 + lowcore::kExternalCode.address));
  }
};

// The TOD clock is one for every processor: set past another processor's comparator, it ends that
// processor's enabled wait on its own thread, and leaves its CPU timer as it was.
TEST_F(S390SetClockTest, SetPastAnothersComparatorEndsItsWait) {
  const uint64_t comparator = s390_tod_now() + s370x::ns_to_tod(3600 * kNanosecondsPerSecond);
  const int64_t cpu_timer = s370x::ns_to_tod(kNanosecondsPerSecond);
  CpuThread thread(other_);
  {
    const BigLockGuard guard;
    other_.env.cregs[0] |= kComparatorSubclass | kCpuTimerSubclass;
    other_.timers.set_clock_comparator(comparator);
    other_.timers.set_cpu_timer(cpu_timer);
    other_.start_at(kMask64 | kWait | kExternal, 0x5550);
  }
  thread.resume();
  set_clock(comparator + 1);
  uint64_t address = 0;
  EXPECT_TRUE(test::Eventually([&] { return (address = panic_address()) != 0; }));
  thread.pause();
  EXPECT_EQ(address, 0x1000u + lowcore::kExternal.old_psw);
  EXPECT_EQ(other_external_code(), kExternalClockComparator);
  EXPECT_EQ(old_psw_address(lowcore::kExternal.old_psw, 0x10000), 0x5550u);
  EXPECT_TRUE(load_be<uint64_t>(at(0x10000 + lowcore::kExternal.old_psw)) & kWait);
  EXPECT_EQ(s390_cpu_timer_value(other_.env), cpu_timer);
  EXPECT_FALSE(other_.env.pending_int & kPendingCpuTimer);
}

// Set to short of another processor's comparator, the clock withdraws a condition that held and
// arms the comparator for the new clock: it comes pending once the clock has passed it again, and
// not before.
TEST_F(S390SetClockTest, SetShortOfAnothersComparatorArmsItForTheNewClock) {
  struct Case {
    const char* name;
    int64_t comparator_ns;  // from the clock as it reads before the set
  };
  const Case cases[] = {
      {"set back below a comparator already passed", -kMillisecond},
      {"set forward short of a distant comparator", 3600 * kNanosecondsPerSecond},
  };
  other_.env.cregs[0] |= kComparatorSubclass;
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const uint64_t distance = s370x::ns_to_tod(std::abs(each.comparator_ns));
    const uint64_t comparator =
        each.comparator_ns < 0 ? s390_tod_now() - distance : s390_tod_now() + distance;
    other_.timers.set_clock_comparator(comparator);
    ASSERT_EQ(comparator_pending(other_), each.comparator_ns < 0);
    set_clock(comparator - s370x::ns_to_tod(2 * kMillisecond));
    EXPECT_FALSE(comparator_pending(other_));
    // Its enabled wait finds nothing to take.
    other_.start_at(kMask64 | kWait | kExternal, 0x5550);
    run(other_);
    EXPECT_TRUE(other_.halted());
    EXPECT_EQ(panic_address(), 0u);

    virtual_clock_step(2 * kMillisecond);
    EXPECT_FALSE(comparator_pending(other_)) << "equal is not past";
    virtual_clock_step(1);
    EXPECT_TRUE(comparator_pending(other_));
    run(other_);
    EXPECT_EQ(panic_address(), 0x1000u + lowcore::kExternal.old_psw);
    EXPECT_EQ(other_external_code(), kExternalClockComparator);
    EXPECT_EQ(old_psw_address(lowcore::kExternal.old_psw, 0x10000), 0x5550u);
  }
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

// Something that ends the enabled wait of a processor asleep in exec, and the interruption that
// it brings: its new PSW is the disabled wait at 0x1000 plus the old PSW's location.
struct WakeCase {
  const char* name;
  uint64_t cr0;  // the subclass mask it needs
  lowcore::PswPair pair;
  uint16_t external_code;  // for an external interruption
  // The processor's own wakes need no big lock: the test holds it meanwhile.
  bool own;
};

class S390CpuWakeTest : public S390CpuTest, public ::testing::WithParamInterface<WakeCase> {
 protected:
  void wake(const WakeCase& each, S390Cpu& cpu, S390Cpu& sender) {
    const BigLockGuard guard;
    const std::string_view name = each.name;
    if (name == "clock comparator" || name == "CPU timer") {
      virtual_clock_step(6'000'000);
      timers_run_due();
    } else if (name == "emergency signal" || name == "external call") {
      const SigpOrder order =
          name == "external call" ? SigpOrder::kExternalCall : SigpOrder::kEmergencySignal;
      EXPECT_EQ(s390_sigp(sender.env, services_.processors(), 0, order, 0).cc, 0u);
    } else if (name == "I/O") {
      services_.post_io({.subsystem_id = 0x10001, .parameter = 0xABCD, .identification = 0});
      EXPECT_TRUE(cpu.wake_if_has_work());
    } else if (name == "service signal") {
      services_.signal = 0x5678;
      cpu.env.pending_int |= kPendingServiceSignal;
      EXPECT_TRUE(cpu.wake_if_has_work());
    } else if (name == "restart") {
      EXPECT_EQ(s390_sigp(sender.env, services_.processors(), 0, SigpOrder::kRestart, 0).cc, 0u);
    } else {
      ADD_FAILURE() << "no such wake";
    }
  }
};

// Each source of wakes reaches a processor that sleeps in exec, and the interruption is taken.
TEST_P(S390CpuWakeTest, AWakeReachesAProcessorAsleepInExec) {
  constexpr uint64_t kIo = uint64_t{1} << (63 - 6);
  const WakeCase& each = GetParam();
  S390Cpu& cpu = cpus_[0];
  S390Cpu& sender = cpus_[1];
  code({0xB2B2, 0x3000});  // lpswe 0(3): into the enabled wait
  cpu.env.gpr[3] = 0x3000;
  store_be<uint64_t>(at(0x3000), kMask64 | kWait | kIo | kExternal);
  store_be<uint64_t>(at(0x3008), 0x5550);
  CpuThread thread(cpu);
  {
    const BigLockGuard guard;
    cpu.env.cregs[0] |= each.cr0;
    cpu.env.cregs[6] = uint64_t{0x80} << 24;
    cpu.env.clock_comparator = s390_tod_now() + s370x::ns_to_tod(5'000'000);
    if (each.cr0 == uint64_t{1} << (63 - 52)) cpu.timers.update_ckc_timer();
    if (each.cr0 == uint64_t{1} << (63 - 53)) cpu.timers.set_cpu_timer(s370x::ns_to_tod(5'000'000));
    cpu.start_at(kMask64, 0x2000);
  }
  thread.resume();
  ASSERT_TRUE(test::Eventually([&] { return cpu.asleep_in_exec(); }));
  EXPECT_EQ(panic_address(), 0u);

  wake(each, cpu, sender);
  uint64_t address = 0;
  {
    std::optional<BigLockGuard> held;
    if (each.own) held.emplace();
    EXPECT_TRUE(test::Eventually([&] { return (address = panic_address()) != 0; }));
  }
  EXPECT_EQ(address, 0x1000u + each.pair.old_psw);
  if (each.external_code != 0) {
    EXPECT_EQ(load_be<uint16_t>(at(lowcore::kExternalCode.address)), each.external_code);
  }
  EXPECT_EQ(old_psw_address(each.pair.old_psw), 0x5550u);
  thread.pause();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, S390CpuWakeTest,
    ::testing::Values(
        WakeCase{"clock comparator", uint64_t{1} << (63 - 52), lowcore::kExternal,
                 kExternalClockComparator, true},
        WakeCase{"CPU timer", uint64_t{1} << (63 - 53), lowcore::kExternal, kExternalCpuTimer,
                 true},
        WakeCase{"emergency signal", uint64_t{1} << (63 - 49), lowcore::kExternal,
                 kExternalEmergencySignal, false},
        WakeCase{"external call", uint64_t{1} << (63 - 50), lowcore::kExternal, kExternalCall,
                 false},
        WakeCase{"I/O", 0, lowcore::kIo, 0, false},
        WakeCase{"service signal", uint64_t{1} << (63 - 54), lowcore::kExternal,
                 kExternalServiceSignal, false},
        WakeCase{"restart", 0, lowcore::kRestart, 0, false}),
    [](const ::testing::TestParamInfo<WakeCase>& info) {
      std::string name = info.param.name;
      std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
      return name;
    });

// Stopped, paused or let go while it sleeps in exec, a processor does each at once; the one
// stopped there is started again by a restart.
TEST_F(S390CpuTest, StopAndPauseReachAProcessorAsleepInExec) {
  S390Cpu& cpu = cpus_[0];
  code({0xB2B2, 0x3000});  // lpswe 0(3): into the enabled wait
  cpu.env.gpr[3] = 0x3000;
  store_be<uint64_t>(at(0x3000), kMask64 | kWait | kExternal);
  store_be<uint64_t>(at(0x3008), 0x5550);
  auto thread = std::make_unique<CpuThread>(cpu);
  cpu.start_at(kMask64, 0x2000);
  thread->resume();
  ASSERT_TRUE(test::Eventually([&] { return cpu.asleep_in_exec(); }));
  {
    const BigLockGuard guard;
    EXPECT_EQ(s390_sigp(cpus_[1].env, services_.processors(), 0, SigpOrder::kStop, 0).cc, 0u);
    EXPECT_TRUE(cpu.stopped());
    EXPECT_FALSE(cpu.running());
    EXPECT_EQ(s390_sigp(cpus_[1].env, services_.processors(), 0, SigpOrder::kRestart, 0).cc, 0u);
  }
  uint64_t address = 0;
  EXPECT_TRUE(test::Eventually([&] { return (address = panic_address()) != 0; }));
  EXPECT_EQ(address, 0x1000u + lowcore::kRestart.old_psw);
  EXPECT_EQ(old_psw_address(lowcore::kRestart.old_psw), 0x5550u);

  cpu.start_at(kMask64, 0x2000);
  ASSERT_TRUE(test::Eventually([&] { return cpu.asleep_in_exec(); }));
  {
    const BigLockGuard guard;
    thread->pause();
    EXPECT_FALSE(cpu.asleep_in_exec());
  }
  thread->resume();
  cpu.start_at(kMask64, 0x2000);
  ASSERT_TRUE(test::Eventually([&] { return cpu.asleep_in_exec(); }));
  thread.reset();
  EXPECT_FALSE(cpu.asleep_in_exec());
}

}  // namespace
}  // namespace tormel::engine::s390x
