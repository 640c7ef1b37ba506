/*
 * Connects a TN3270 display to its subchannel: a CCW is run by the display, and the ending it
 * reports becomes SCSW status, sense data and a return code. A command that must wait for a
 * record, or for the client to take its output, returns -EALREADY with the reason in waiting_;
 * resume() later has the same CCW called again with resuming_ set. Client events that no waiting
 * read absorbs collect as bits in owed_ and go out as unsolicited status, retried by a timer while
 * the subchannel is busy.
 */
#include "engine/hw/s390x/terminal3270.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tormel::engine::s390x {
namespace {

constexpr uint8_t kSenseCommandReject = 0x80;
constexpr uint8_t kSenseInterventionRequired = 0x40;
constexpr uint8_t kSenseOperationCheck = 0x01;

// The data of the CCW that the channel subsystem interprets.
class CcwData : public tn3270::DataArea {
 public:
  explicit CcwData(Subchannel& sch) : cds_(sch.cds) {}

  // The length is cut to what the CCW has left, so a short CCW gives a short result, not an error.
  // A failed access is only remembered: the length comes back as usual and ok() has to be asked.
  size_t fetch(std::span<uint8_t> bytes) override {
    const size_t length = std::min<size_t>(bytes.size(), cds_.residual());
    if (cds_.read(bytes.first(length)) != 0) failed_ = true;
    return length;
  }
  void store(std::span<const uint8_t> bytes) override {
    const size_t length = std::min<size_t>(bytes.size(), cds_.residual());
    if (cds_.write(bytes.first(length)) != 0) failed_ = true;
  }
  bool ok() const override { return !failed_; }

 private:
  CcwDataStream& cds_;
  bool failed_ = false;
};

enum class Unsolicited { kPosted, kBusy, kDropped };

// Status that no start function asked for, as a device presents it on its own: a disabled
// subchannel does not take it, a busy one or one with status pending not yet.
Unsolicited post_unsolicited(Subchannel& sch, uint8_t dstat) {
  if ((sch.schib.pmcw.flags & kPmcwEnabled) == 0) return Unsolicited::kDropped;
  Scsw& scsw = sch.schib.scsw;
  if ((scsw.ctrl & (kStatusPending | kFunctionMask | kActivityMask)) != 0) {
    return Unsolicited::kBusy;
  }
  // The check above found no function or activity bits, so only old status bits are replaced here.
  scsw.ctrl = (scsw.ctrl & ~kStatusMask) | kAlertStatus | kStatusPending;
  scsw.dstat = dstat;
  scsw.cstat = 0;
  scsw.count = 0;
  sch.css().post_io_interrupt(sch);
  return Unsolicited::kPosted;
}

}  // namespace

const TypeInfo Terminal3270::kType{
    .name = "x-terminal3270",
    .parent = &CcwDevice::kType,
    .class_init = &class_init,
    .instance_init = &instance_of<Terminal3270>};

void Terminal3270::class_init(ObjectClass& klass) {
  klass.description = "3270 display on the channel subsystem (3274-1D, 3278-2) over TN3270";
  klass.add_field("chardev", &Terminal3270::chardev_, "TN3270 character device");
}

Terminal3270::Terminal3270() : CcwDevice(kType) {}

Terminal3270::~Terminal3270() = default;

bool Terminal3270::realize(EngineError& error) {
  if (chardev_.chardev() == nullptr) return error.set("x-terminal3270 needs a chardev");
  const SenseId id{.cu_type = tn3270::kControlUnitType,
                   .cu_model = tn3270::kControlUnitModel,
                   .dev_type = tn3270::kDeviceType,
                   .dev_model = tn3270::kDeviceModel};
  if (!create_subchannel(id, kChpidType, error)) return false;
  display_.attach();
  chardev_.set_drain_handler([this] {
    // Without this test a drain would run a read again that still waits for its record.
    if (waiting_ == Waiting::kDrain) resume();
  });
  return true;
}

void Terminal3270::reset() {
  waiting_ = Waiting::kNothing;
  owed_ = 0;
  owed_retry_.cancel();
  display_.forget_record();
  CcwDevice::reset();
}

// Unlike reset(), this keeps a record that the display already holds.
void Terminal3270::disable(Subchannel&) {
  waiting_ = Waiting::kNothing;
  owed_ = 0;
  owed_retry_.cancel();
}

int Terminal3270::ccw_callback(Subchannel& sch, const Ccw1& ccw) {
  CcwData data(sch);
  // Both marks are taken at once, so a CCW that comes from a new start and not from resume() runs
  // afresh, whatever wait an earlier program left.
  const Waiting resumed = std::exchange(waiting_, Waiting::kNothing);
  if (std::exchange(resuming_, false)) {
    if (resumed == Waiting::kDrain) {
      // The display produced this command's output before the wait. Running it again would send
      // that output twice, so only the saved count is restored.
      sch.schib.scsw.count = held_count_;
      return 0;
    }
    if (resumed == Waiting::kRecord) {
      if (!display_.deliver_record(data)) return end(sch, tn3270::Ending::kNotReady);
      return end(sch, data.ok() ? tn3270::Ending::kDone : tn3270::Ending::kDataFault);
    }
  }
  const int result = end(sch, display_.run(ccw.cmd, data));
  // A read took the record that the attention would have announced.
  if (!display_.record_waiting()) owed_ = static_cast<uint8_t>(owed_ & ~kAttention);
  return result;
}

int Terminal3270::end(Subchannel& sch, tn3270::Ending ending) {
  switch (ending) {
    case tn3270::Ending::kDone:
      sch.schib.scsw.count = sch.cds.residual();
      // The command is complete for the display, but its ending is held back until the drain
      // handler calls resume().
      if (!chardev_.backlogged()) return 0;
      held_count_ = sch.schib.scsw.count;
      waiting_ = Waiting::kDrain;
      return -EALREADY;
    case tn3270::Ending::kAwaitRecord:
      waiting_ = Waiting::kRecord;
      return -EALREADY;
    case tn3270::Ending::kNotReady:
      // Unit check alone makes the guest wait for the device end of the next connection.
      return unit_check(sch, kSenseInterventionRequired, kUnitCheck);
    case tn3270::Ending::kCommandReject:
      return unit_check(sch, kSenseCommandReject, kUnitCheck | kChannelEnd | kDeviceEnd);
    case tn3270::Ending::kOperationCheck:
      return unit_check(sch, kSenseOperationCheck, kUnitCheck | kChannelEnd | kDeviceEnd);
    case tn3270::Ending::kDataFault:
      // Bad data addresses end as a program check, not a unit check, so no sense is stored.
      return -EINVAL;
  }
  return -EINVAL;
}

int Terminal3270::unit_check(Subchannel& sch, uint8_t sense, uint8_t status) {
  sch.sense_data.fill(0);
  sch.sense_data[0] = sense;
  set_unit_check(sch);
  // Set last, so that the status is exactly the caller's. A 3-byte write without a client ends
  // with status 02, sense 40 and count 3.
  sch.schib.scsw.dstat = status;
  sch.schib.scsw.count = sch.cds.residual();
  return -EIO;
}

bool Terminal3270::resume() {
  Subchannel* sch = subchannel();
  // A halted program is no longer deferred. The false result lets record_arrived() announce the
  // record by attention instead of storing it.
  if (waiting_ == Waiting::kNothing || sch == nullptr || !sch->ccw_deferred) {
    waiting_ = Waiting::kNothing;
    return false;
  }
  resuming_ = true;
  sch->do_subchannel_work();
  resuming_ = false;
  return true;
}

void Terminal3270::post_owed() {
  if (owed_ == 0 || subchannel() == nullptr) return;
  // Both bits go out together: attention 80 and device end 04 become one status 84. When busy,
  // they stay owed and are tried again after 10 ms.
  switch (post_unsolicited(*subchannel(), owed_)) {
    case Unsolicited::kBusy:
      owed_retry_.arm(clock_now_ns(Clock::kReal) + kUnsolicitedRetryNs);
      return;
    case Unsolicited::kPosted:
    case Unsolicited::kDropped:
      owed_ = 0;
      return;
  }
}

void Terminal3270::terminal_connected() {
  // The guest that found the display not ready waits for this device end: a busy subchannel
  // only delays it.
  owed_ |= kDeviceEnd;
  post_owed();
}

void Terminal3270::record_arrived() {
  if (waiting_ == Waiting::kRecord && resume()) return;
  owed_ |= kAttention;
  post_owed();
}

void Terminal3270::terminal_lost() {
  owed_ = 0;
  owed_retry_.cancel();
  // No record will come now, so deliver_record() fails and the read ends as not ready.
  if (waiting_ == Waiting::kRecord) resume();
}

}  // namespace tormel::engine::s390x
