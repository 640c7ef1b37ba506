/*
 * Carries a virtio device over a channel subchannel. The guest configures it with channel
 * commands, which are refused until it has selected a revision, and kicks its queues through a
 * diagnose call that ends in notify(). In the other direction, the device reports work by setting
 * bits in guest storage and then raising an interruption. Queue indicators come in two forms, per
 * subchannel or per adapter, and the two setup commands keep them from being active together.
 */
#include "engine/hw/s390x/virtio_ccw.h"

#include <atomic>
#include <cerrno>

#include "engine/platform/byte_order.h"

namespace tormel::engine::s390x {
namespace {

// Command codes of the virtio channel transport. Guest drivers issue these values, so they cannot
// be renumbered.
constexpr uint8_t kCmdSetVq = 0x13;
constexpr uint8_t kCmdVdevReset = 0x33;
constexpr uint8_t kCmdSetInd = 0x43;
constexpr uint8_t kCmdSetConfInd = 0x53;
constexpr uint8_t kCmdSetIndAdapter = 0x73;
constexpr uint8_t kCmdReadFeat = 0x12;
constexpr uint8_t kCmdWriteFeat = 0x11;
constexpr uint8_t kCmdReadConf = 0x22;
constexpr uint8_t kCmdWriteConf = 0x21;
constexpr uint8_t kCmdWriteStatus = 0x31;
constexpr uint8_t kCmdReadVqConf = 0x32;
constexpr uint8_t kCmdSetVirtioRev = 0x83;
constexpr uint8_t kCmdReadStatus = 0x72;

constexpr uint16_t kControlUnitType = 0x3832;
constexpr uint8_t kChpidType = 0x32;
constexpr uint16_t kHighestRevision = 2;
// Three 8-byte ring addresses, a 2-byte index and a 2-byte size make 28 bytes; the 4 bytes after
// the first address are not read.
constexpr size_t kQueueInfoSize = 32;
constexpr size_t kFeatureDescSize = 5;
// Three doublewords (summary address, indicator address, bit offset) and one byte for the
// interruption subclass: 3 * 8 + 1.
constexpr size_t kThinintAreaSize = 25;
constexpr uint64_t kNotifySubcode = 3;

// Sets bits in a doubleword or a byte of guest storage that the guest clears concurrently.
uint64_t or_doubleword(uint8_t* at, uint64_t bits_be) {
  // The mask must already be in storage byte order, and the address must be a multiple of 8 for
  // the atomic access. The setup commands for these indicators check the guest address for that.
  return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(at)).fetch_or(bits_be);
}

uint8_t or_byte(uint8_t* at, uint8_t bits) { return std::atomic_ref<uint8_t>(*at).fetch_or(bits); }

// Gives a native value whose bytes in storage are big-endian: bit 0 sets 0x01 in byte 7, and bit 9
// sets 0x02 in byte 6.
uint64_t big_endian_bit(unsigned bit) {
  uint64_t value = 0;
  store_be<uint64_t>(reinterpret_cast<uint8_t*>(&value), uint64_t{1} << bit);
  return value;
}

// Reads exactly `bytes.size()` bytes from the CCW's data; command reject when it is shorter.
int take(Subchannel& sch, const Ccw1& ccw, std::span<uint8_t> bytes) {
  if (ccw.count < bytes.size()) return -ENOSYS;
  if (const int moved = sch.cds.read(bytes); moved != 0) return moved;
  // A longer CCW is accepted and the rest reported as residual: with a count of 6 and 4 bytes
  // taken, 2 remain.
  sch.schib.scsw.count = sch.cds.residual();
  return 0;
}

// Does not compare the size with the CCW count, so a caller whose answer may be longer, such as
// the configuration read, cuts it first.
int give(Subchannel& sch, std::span<const uint8_t> bytes) {
  if (const int moved = sch.cds.write(bytes); moved != 0) return moved;
  sch.schib.scsw.count = sch.cds.residual();
  return 0;
}

}  // namespace

const TypeInfo VirtioCcwDevice::kType{.name = "virtio-ccw-device", .parent = &CcwDevice::kType};

// Done here, before the members are destroyed, so that the subchannel is gone while vdev_ still
// exists.
VirtioCcwDevice::~VirtioCcwDevice() { destroy_subchannel(); }

bool VirtioCcwDevice::realize(EngineError& error) {
  // The virtio device has to come first, since its ID becomes the control unit model that the
  // guest sees. Attaching comes last, because it needs the memory reached through the new
  // subchannel.
  vdev_ = create_device(error);
  if (vdev_ == nullptr) return false;
  const SenseId id{.cu_type = kControlUnitType,
                   .cu_model = static_cast<uint8_t>(vdev_->device_id()),
                   .dev_type = 0,
                   .dev_model = 0};
  if (!create_subchannel(id, kChpidType, error)) return false;
  vdev_->attach(subchannel()->css().memory(), *this);
  return true;
}

// Drops both forms of indicators, so that no later interrupt writes to storage the guest may have
// reused. The revision is left alone: it survives a VDEV_RESET command, and reset() clears it
// separately.
void VirtioCcwDevice::forget_transport_state() {
  indicators_ = config_indicators_ = 0;
  adapter_ = false;
  summary_indicator_ = adapter_indicators_ = adapter_bit_ = 0;
  adapter_isc_ = 0;
}

void VirtioCcwDevice::reset() {
  if (vdev_ != nullptr) vdev_->reset();
  forget_transport_state();
  revision_.reset();
  CcwDevice::reset();
}

void VirtioCcwDevice::disable(Subchannel&) {
  // A driver that sets the device offline disables the subchannel; online again, it selects a
  // revision as on a device it has never seen.
  revision_.reset();
}

int VirtioCcwDevice::ccw_callback(Subchannel& sch, const Ccw1& ccw) {
  const int result = command(sch, ccw);
  if (result == -ENOSYS) {
    // Clears sense bytes left by an earlier failure before the refusal is passed on. Other results
    // leave the sense data as it is.
    sch.sense_data.fill(0);
  }
  return result;
}

int VirtioCcwDevice::command(Subchannel& sch, const Ccw1& ccw) {
  virtio::VirtioDevice& vdev = *vdev_;
  GuestMemory& memory = sch.css().memory();
  if (ccw.cmd == kCmdSetVirtioRev) {
    // A revision can be chosen once; only reset() or disabling the subchannel allows another
    // choice.
    if (revision_) return -ENOSYS;
    uint8_t info[4];
    if (const int taken = take(sch, ccw, info); taken != 0) return taken;
    const uint16_t revision = load_be<uint16_t>(info);
    const uint16_t length = load_be<uint16_t>(info + 2);
    // A refused number leaves revision_ unset, so a driver can work downwards: 3 is refused, then
    // 2 succeeds. No revision accepted here carries extra data, so the length must be 0.
    if (revision < 1 || revision > kHighestRevision || length != 0) return -ENOSYS;
    revision_ = revision;
    return 0;
  }
  // Also guarantees that the commands below can dereference revision_.
  if (!revision_) return -ENOSYS;
  switch (ccw.cmd) {
    case kCmdReadFeat: {
      uint8_t desc[kFeatureDescSize];
      if (const int taken = take(sch, ccw, desc); taken != 0) return taken;
      const uint8_t index = desc[4];
      const uint64_t features = vdev.host_features();
      // Index 0 selects feature bits 0 to 31 and index 1 bits 32 to 63. Higher indexes read as 0,
      // which also avoids a shift by 64 or more.
      const uint32_t word = index < 2 ? static_cast<uint32_t>(features >> (32 * index)) : 0;
      std::vector<uint8_t> out(kFeatureDescSize, 0);
      // Feature words are little-endian, unlike the big-endian fields of the other commands.
      virtio::put_le<uint32_t>(out, 0, word);
      out[4] = index;
      // take() has moved past the descriptor. The answer goes to the same area, so the data
      // position must return to its start.
      sch.cds.init(memory, ccw, sch.orb, sch.ccw_fmt_1);
      return give(sch, out);
    }
    case kCmdWriteFeat: {
      // Features are fixed once the driver has set FEATURES_OK.
      if ((vdev.status() & virtio::kStatusFeaturesOk) != 0) return -ENOSYS;
      uint8_t desc[kFeatureDescSize];
      if (const int taken = take(sch, ccw, desc); taken != 0) return taken;
      vdev.set_guest_features(desc[4], virtio::get_le<uint32_t>(desc));
      return 0;
    }
    case kCmdReadConf: {
      std::vector<uint8_t> config = vdev.config();
      // A short read gets the first bytes of the configuration; a long one gets all of it and a
      // residual.
      if (ccw.count < config.size()) config.resize(ccw.count);
      return give(sch, config);
    }
    case kCmdWriteConf: {
      // Bounded by both sizes: take() would refuse more than the CCW holds, and bytes beyond the
      // configuration are ignored. Writes start at offset 0, so changing a later field means
      // sending those before it too.
      std::vector<uint8_t> bytes(std::min<size_t>(ccw.count, vdev.config().size()));
      if (const int taken = take(sch, ccw, bytes); taken != 0) return taken;
      vdev.write_config(0, bytes);
      return 0;
    }
    case kCmdWriteStatus: {
      uint8_t status = 0;
      if (const int taken = take(sch, ccw, {&status, 1}); taken != 0) return taken;
      // Status 0 resets the virtio device but keeps the indicators, which VDEV_RESET clears as
      // well.
      if (status == 0) {
        vdev.reset();
        return 0;
      }
      return vdev.set_status(status) ? 0 : -ENOSYS;
    }
    case kCmdReadStatus: {
      if (*revision_ < 2) return -ENOSYS;
      const uint8_t status = vdev.status();
      return give(sch, {&status, 1});
    }
    case kCmdSetVq:
      return set_queue(sch, ccw);
    case kCmdReadVqConf: {
      uint8_t index[2];
      if (const int taken = take(sch, ccw, index); taken != 0) return taken;
      // The command takes 2 bytes but returns 4, and take() has only checked for 2.
      if (ccw.count < 4) return -ENOSYS;
      const uint16_t queue = load_be<uint16_t>(index);
      uint8_t answer[4];
      store_be<uint16_t>(answer, queue);
      // A queue the device does not have reads as size 0.
      store_be<uint16_t>(answer + 2,
                         queue < vdev.queues().size() ? vdev.queues()[queue].max_size() : 0);
      sch.cds.init(memory, ccw, sch.orb, sch.ccw_fmt_1);
      return give(sch, answer);
    }
    case kCmdVdevReset:
      vdev.reset();
      forget_transport_state();
      return 0;
    case kCmdSetInd:
    case kCmdSetConfInd: {
      uint8_t address[8];
      if (const int taken = take(sch, ccw, address); taken != 0) return taken;
      const uint64_t at = load_be<uint64_t>(address);
      // Address 0 withdraws the indicators: a driver that goes away frees their storage.
      if (at != 0 && (at % 8 != 0 || !memory.contains(at, 8))) return -ENOSYS;
      if (ccw.cmd == kCmdSetInd) {
        // Subchannel indicators are refused while adapter indicators are active, even for address
        // 0. The configuration indicators are not affected and work beside either form.
        if (adapter_) return -ENOSYS;
        indicators_ = at;
      } else {
        config_indicators_ = at;
      }
      return 0;
    }
    case kCmdSetIndAdapter:
      return set_adapter_indicators(sch, ccw);
    default:
      return -ENOSYS;
  }
}

int VirtioCcwDevice::set_queue(Subchannel& sch, const Ccw1& ccw) {
  virtio::VirtioDevice& vdev = *vdev_;
  uint8_t info[kQueueInfoSize];
  if (const int taken = take(sch, ccw, info); taken != 0) return taken;
  const uint64_t desc = load_be<uint64_t>(info);
  const uint16_t index = load_be<uint16_t>(info + 12);
  const uint16_t size = load_be<uint16_t>(info + 14);
  const uint64_t avail = load_be<uint64_t>(info + 16);
  const uint64_t used = load_be<uint64_t>(info + 24);
  // An unknown index is merely refused, whereas a queue set too late or with an unacceptable
  // layout also marks the device broken.
  if (index >= vdev.queues().size()) return -ENOSYS;
  // Queues are set up before the driver is ready, and not while it runs.
  if ((vdev.status() & virtio::kStatusDriverOk) != 0 ||
      !vdev.queues()[index].set(sch.css().memory(), desc, avail, used, size)) {
    vdev.mark_broken();
    return -ENOSYS;
  }
  return 0;
}

int VirtioCcwDevice::set_adapter_indicators(Subchannel& sch, const Ccw1& ccw) {
  uint8_t area[kThinintAreaSize];
  if (const int taken = take(sch, ccw, area); taken != 0) return taken;
  // The reverse of the check in SET_IND: the subchannel form must be withdrawn before the adapter
  // form is set.
  if (indicators_ != 0) return -ENOSYS;
  const uint64_t summary = load_be<uint64_t>(area);
  const uint64_t indicators = load_be<uint64_t>(area + 8);
  const uint64_t bit = load_be<uint64_t>(area + 16);
  const uint8_t isc = area[24];
  if (indicators == 0) {
    // Withdrawn, as a driver that goes away does (it may still name its summary indicator):
    // nothing more is set in its storage.
    adapter_ = false;
    summary_indicator_ = adapter_indicators_ = adapter_bit_ = 0;
    adapter_isc_ = 0;
    return 0;
  }
  const GuestMemory& memory = sch.css().memory();
  const uint64_t queues = vdev_->queues().size();
  // The limit on the bit offset keeps the sum from overflowing. Offset 6 with 3 queues uses bits 6
  // to 8, so (6 + 3 + 7) / 8 = 2 bytes must lie in guest storage.
  if (isc > 7 || summary == 0 || indicators == 0 || !memory.contains(summary, 1) ||
      bit > (uint64_t{1} << 40) || !memory.contains(indicators, (bit + queues + 7) / 8)) {
    return -ENOSYS;
  }
  // Stored only after all checks, so a refused command leaves the previous indicators in force.
  adapter_ = true;
  summary_indicator_ = summary;
  adapter_indicators_ = indicators;
  adapter_bit_ = bit;
  adapter_isc_ = isc;
  return 0;
}

bool VirtioCcwDevice::notify(uint64_t queue) {
  if (vdev_ == nullptr || queue >= vdev_->queues().size()) return false;
  vdev_->notify(queue);
  return true;
}

void VirtioCcwDevice::queue_interrupt(size_t queue) {
  Subchannel* sch = subchannel();
  if (sch == nullptr) return;
  uint8_t* storage = sch->css().memory().data();
  if (adapter_) {
    // Bits are numbered from the left of the first byte.
    const uint64_t bit = adapter_bit_ + queue;
    // With offset 6, queue 2 has bit 8, which is 0x80 in the second byte. This bit must be set
    // before the summary, or a guest woken by the summary could find nothing to do.
    or_byte(storage + adapter_indicators_ + bit / 8, static_cast<uint8_t>(0x80 >> (bit % 8)));
    // One interruption per round: the guest clears the summary before it looks at the bits.
    if (or_byte(storage + summary_indicator_, 0x01) == 0) {
      sch->css().post_adapter_interrupt(adapter_isc_);
    }
    return;
  }
  // The subchannel form has one doubleword, so queues from 64 on cannot be signalled through it.
  if (indicators_ == 0 || queue >= 64) return;
  or_doubleword(storage + indicators_, big_endian_bit(static_cast<unsigned>(queue)));
  unsolicited_interrupt();
}

// Uses bit 0 of its own doubleword and a subchannel interruption, even when the queues use adapter
// indicators.
void VirtioCcwDevice::config_interrupt() {
  Subchannel* sch = subchannel();
  if (sch == nullptr || config_indicators_ == 0) return;
  or_doubleword(sch->css().memory().data() + config_indicators_, big_endian_bit(0));
  unsolicited_interrupt();
}

void VirtioCcwDevice::unsolicited_interrupt() {
  Subchannel& sch = *subchannel();
  // On a disabled subchannel no interruption is raised, but the indicator bit set by the caller
  // stays.
  if ((sch.schib.pmcw.flags & kPmcwEnabled) == 0) return;
  Scsw& scsw = sch.schib.scsw;
  if ((scsw.ctrl & kStatusPending) == 0) {
    // Status pending already carries an interruption that makes the driver look at its
    // indicators; a program in progress ends with one.
    if ((scsw.ctrl & kActivityMask) != 0) return;
    // An idle subchannel gets alert status with no device or channel status, so the indicators
    // alone tell the driver what happened.
    scsw.ctrl |= kStatusPending | kAlertStatus;
    scsw.dstat = 0;
    scsw.cstat = 0;
  }
  sch.css().post_io_interrupt(sch);
}

std::optional<uint64_t> virtio_ccw_diagnose_500(ChannelSubsystem& css, uint64_t gr1, uint64_t gr2,
                                                uint64_t gr3, uint64_t gr4) {
  // An empty result means the subcode is not handled here, as distinct from an error returned to
  // the guest.
  if (gr1 != kNotifySubcode) return std::nullopt;
  const auto id = static_cast<uint32_t>(gr2);
  Subchannel* sch = nullptr;
  // Accepts a subsystem identification word with bit 0x00010000 set and nothing above the two set
  // number bits. For example, 0x00030005 means subchannel set 1, number 5.
  if ((gr2 >> 32) == 0 && (id & 0x00010000U) != 0 && (id & 0xFFF80000U) == 0) {
    sch = css.find((id >> 17) & 3, id & 0xFFFF);
  }
  // The subchannel may belong to another kind of device; the cast then gives null and the guest
  // gets -EINVAL, as it does for an unknown queue.
  auto* device = sch != nullptr ? dynamic_cast<VirtioCcwDevice*>(sch->device) : nullptr;
  if (device == nullptr || !device->notify(gr3)) return static_cast<uint64_t>(-EINVAL);
  // The driver's cookie comes back unchanged: this device needs no host-side state for it.
  return gr4;
}

}  // namespace tormel::engine::s390x
