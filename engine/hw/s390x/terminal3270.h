#pragma once

#include <cstdint>

#include "engine/hw/s390x/ccw_device.h"
#include "engine/hw/tn3270/display.h"
#include "engine/platform/chardev.h"
#include "engine/platform/timer.h"

namespace tormel::engine::s390x {

// A local 3270 display on the channel subsystem whose screen and keyboard are a TN3270 client on
// the `chardev`. A read waits for the client's next record with its channel program deferred; so
// does a command whose output the client has not taken yet. Attention and the device end of a
// client's arrival go to the guest as unsolicited status, again later while the subchannel is
// busy.
class Terminal3270 : public CcwDevice, private tn3270::DisplayEvents {
 public:
  static const TypeInfo kType;
  static constexpr uint8_t kChpidType = 0x1A;
  static constexpr int64_t kUnsolicitedRetryNs = 10'000'000;

  Terminal3270();
  ~Terminal3270() override;

  bool realize(EngineError& error) override;
  void reset() override;

  int ccw_callback(Subchannel& sch, const Ccw1& ccw) override;
  void disable(Subchannel& sch) override;

 private:
  enum class Waiting { kNothing, kRecord, kDrain };

  static void class_init(ObjectClass& klass);

  int end(Subchannel& sch, tn3270::Ending ending);
  int unit_check(Subchannel& sch, uint8_t sense, uint8_t status);
  // Runs the deferred CCW again; false when the guest took the program away.
  bool resume();
  // The owed unsolicited status, now or, while the subchannel is busy, later.
  void post_owed();

  void terminal_connected() override;
  void record_arrived() override;
  void terminal_lost() override;

  CharFrontend chardev_;
  tn3270::Display3270 display_{chardev_, *this};
  Waiting waiting_ = Waiting::kNothing;
  bool resuming_ = false;
  uint16_t held_count_ = 0;  // the residual count of the command that waits for its output
  uint8_t owed_ = 0;  // attention and device end that the guest has not been given yet
  Timer owed_retry_{Clock::kReal, [this] { post_owed(); }};
};

}  // namespace tormel::engine::s390x
