#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/hw/s390x/guest_harness.h"
#include "engine/platform/big_lock.h"
#include "engine/platform/byte_order.h"

// For the tests of the channel subsystem and its devices: a machine built from an argument vector,
// played by the harness, with helpers that lay out control blocks in guest storage.
namespace tormel::engine::s390x {

// Fixed places in guest storage.
inline constexpr uint64_t kOrbAt = 0x1000;
inline constexpr uint64_t kCcwsAt = 0x2000;
inline constexpr uint64_t kDataAt = 0x8000;
inline constexpr uint64_t kIrbAt = 0x4000;
inline constexpr uint64_t kSchibAt = 0x5000;
inline constexpr uint64_t kChscAt = 0x6000;

// How long a test waits for an interruption it is owed, which a device thread on a loaded host
// may be slow to bring; only a failing test waits it out.
inline constexpr int64_t kIoPatienceNs = 60'000'000'000;

class CssRig {
 public:
  // `machine_options` follow the machine's name.
  explicit CssRig(std::vector<std::string> arguments = {}, std::string machine_options = {},
                  bool expect_failure = false) {
    std::vector<std::string> all = {"-machine", "tormel-ccw-0.1" + machine_options, "-m", "64M",
                                    "-nodefaults"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    machine_ = HarnessMachine::create(all, error_);
    if (machine_ == nullptr && !expect_failure) ADD_FAILURE() << error_.message();
  }

  bool ok() const { return machine_ != nullptr; }
  const std::string& error() const { return error_.message(); }
  HarnessMachine& machine() { return *machine_; }
  GuestHarness& harness() { return machine_->harness(); }
  ChannelSubsystem& css() { return harness().css(); }
  uint8_t* at(uint64_t address) { return machine_->machine().ram().data() + address; }

  // Realizes a device made by the test on this machine.
  template <typename T>
  std::unique_ptr<T> plug(std::unique_ptr<T> device,
                          std::initializer_list<std::pair<std::string, std::string>> properties) {
    device->set_machine(machine_->machine());
    EngineError error;
    for (const auto& [name, value] : properties) {
      if (!device->set_property(name, value, error)) ADD_FAILURE() << error.message();
    }
    if (!device->realize(error)) ADD_FAILURE() << error.message();
    return device;
  }

  void ccw1(uint64_t address, uint8_t cmd, uint8_t flags, uint16_t count, uint32_t cda) {
    uint8_t* p = at(address);
    p[0] = cmd;
    p[1] = flags;
    store_be<uint16_t>(p + 2, count);
    store_be<uint32_t>(p + 4, cda);
  }
  void ccw0(uint64_t address, uint8_t cmd, uint8_t flags, uint16_t count, uint32_t cda) {
    uint8_t* p = at(address);
    p[0] = cmd;
    p[1] = cda >> 16;
    p[2] = cda >> 8;
    p[3] = cda;
    p[4] = flags;
    p[5] = 0;
    store_be<uint16_t>(p + 6, count);
  }

  // Enables the subchannel, optionally with concurrent sense, at subclass `isc`.
  void enable(const Subchannel& sch, bool concurrent_sense = false, uint8_t isc = 3) {
    ASSERT_EQ(css().stsch(sch.sch_id_word(), kSchibAt), cc(0));
    Schib schib = load_schib(at(kSchibAt));
    schib.pmcw.flags = (schib.pmcw.flags & ~kPmcwIscMask) | kPmcwEnabled |
                       static_cast<uint16_t>(isc << 11);
    schib.pmcw.intparm = 0x12345678;
    if (concurrent_sense) schib.pmcw.chars |= kPmcwConcurrentSense;
    store(at(kSchibAt), schib);
    ASSERT_EQ(css().msch(sch.sch_id_word(), kSchibAt), cc(0));
  }

  IoResult start(const Subchannel& sch, uint32_t cpa, uint16_t ctrl0 = kOrbFormat1,
                 uint32_t intparm = 0xCAFE0001) {
    store(at(kOrbAt), Orb{.intparm = intparm, .ctrl0 = ctrl0, .lpm = 0xFF, .cpa = cpa});
    return css().ssch(sch.sch_id_word(), kOrbAt);
  }

  // The subchannel's status word as STSCH stores it.
  Scsw status(const Subchannel& sch) {
    EXPECT_EQ(css().stsch(sch.sch_id_word(), kSchibAt), cc(0));
    return load_scsw(at(kSchibAt + kPmcwSize));
  }

  // TSCH: its condition code and the SCSW of the IRB.
  std::pair<unsigned, Scsw> test(const Subchannel& sch) {
    const IoResult result = css().tsch(sch.sch_id_word(), kIrbAt);
    return {result.cc, load_scsw(at(kIrbAt))};
  }

  // SSCH, then the interruption and TSCH: the ending status.
  Scsw run(const Subchannel& sch, uint32_t cpa, uint16_t ctrl0 = kOrbFormat1) {
    EXPECT_EQ(start(sch, cpa, ctrl0), cc(0));
    const std::optional<IoInterruption> io = harness().wait_io(kIoPatienceNs);
    EXPECT_TRUE(io.has_value()) << "no I/O interruption";
    const auto [code, scsw] = test(sch);
    EXPECT_EQ(code, 0u);
    return scsw;
  }

 private:
  BigLockGuard lock_;
  EngineError error_;
  std::unique_ptr<HarnessMachine> machine_;
};

// Answers each command code as the test scripts it; the last answer of a command repeats.
class ScriptedDevice : public CcwDevice {
 public:
  static constexpr TypeInfo kType{.name = "scripted-ccw", .parent = &CcwDevice::kType};

  struct Answer {
    int result = 0;
    uint8_t dstat = 0;  // set before returning; kUnitCheck also sets the status control
    uint8_t sense0 = 0;
    // For a command that reads from the guest, how many bytes; for one that writes, what.
    uint16_t take = 0;
    std::vector<uint8_t> give;
  };

  ScriptedDevice() : CcwDevice(kType) {}

  bool realize(EngineError& error) override {
    return create_subchannel({.cu_type = 0x1234, .cu_model = 1, .dev_type = 0x5678, .dev_model = 2},
                             0x32, error);
  }

  int ccw_callback(Subchannel& sch, const Ccw1& ccw) override {
    calls.push_back(ccw);
    auto& answers = script[ccw.cmd];
    if (answers.empty()) return -ENOSYS;
    const Answer answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    if (answer.take > 0) {
      std::vector<uint8_t> bytes(answer.take);
      const int moved = sch.cds.read(bytes);
      if (moved != 0) return moved;
      taken.insert(taken.end(), bytes.begin(), bytes.end());
    }
    if (!answer.give.empty()) {
      const int moved = sch.cds.write(answer.give);
      if (moved != 0) return moved;
    }
    sch.schib.scsw.count = sch.cds.residual();
    if (answer.sense0 != 0) sch.sense_data[0] = answer.sense0;
    if ((answer.dstat & kUnitCheck) != 0) {
      set_unit_check(sch);
      sch.schib.scsw.dstat = answer.dstat;
    } else {
      sch.schib.scsw.dstat |= answer.dstat;
    }
    return answer.result;
  }

  void disable(Subchannel&) override { ++disables; }

  // What a device's bottom half does once its work is done.
  void resume() {
    if (subchannel()->ccw_deferred) subchannel()->do_subchannel_work();
  }

  std::map<uint8_t, std::deque<Answer>> script;
  std::vector<Ccw1> calls;
  std::vector<uint8_t> taken;
  int disables = 0;
};

}  // namespace tormel::engine::s390x
