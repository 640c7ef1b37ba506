/*
 * Models a channel subsystem: it keeps the subchannels, carries out the I/O instructions, runs
 * channel programs and queues interruptions. The start, halt, clear and resume instructions set
 * bits in the subchannel's SCSW and call do_subchannel_work at once. That leads, directly or
 * through the device, to do_start_function, which picks the action from those bits and posts an
 * interruption unless the device has deferred its CCW. The queue holds plain pointers to
 * subchannels while the status itself stays in the SCSW, so tsch both collects the status and
 * withdraws the queue entry.
 */
#include "engine/hw/s390x/css.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/platform/byte_order.h"
#include "engine/platform/trace.h"

namespace tormel::engine::s390x {
namespace {

// Both limits count over one start, across deferrals and suspensions, and stop a looping channel
// program from holding the caller forever.
constexpr unsigned kMaxTics = 255;
constexpr unsigned kMaxCcwsWithoutData = 255;
// Where TPI with a zero operand stores the I/O-interruption code.
constexpr uint64_t kLowcoreIoCode = 184;

uint16_t status_control(const Scsw& scsw) { return scsw.ctrl & kStatusMask; }

// Subchannel ids in GR1: bit 15 one, bits 13-14 the set, bits 16-31 the number; with a single
// channel subsystem image the high bits are zero.
bool is_subchannel_id(uint32_t gr1) {
  // For example, 0x00010005 names subchannel 5 of set 0 and 0x00030005 names subchannel 5 of set
  // 1.
  return (gr1 & 0x00010000U) != 0 && (gr1 & 0xFFF80000U) == 0;
}

// Ends the program with the status control of a final status.
void set_final_status(Scsw& scsw) {
  // The function bits stay set until tsch collects the status.
  scsw.ctrl &= ~(kStartPending | kStatusMask);
  scsw.ctrl |= kPrimaryStatus | kSecondaryStatus | kStatusPending;
}

}  // namespace

// The header takes eight bytes, of which the last stays zero, and the CIWs follow at four bytes
// apiece: two of them make 16 bytes, the second at offset 12.
std::vector<uint8_t> SenseId::bytes() const {
  std::vector<uint8_t> data(8 + 4 * ciws.size());
  data[0] = 0xFF;
  store_be<uint16_t>(&data[1], cu_type);
  data[3] = cu_model;
  store_be<uint16_t>(&data[4], dev_type);
  data[6] = dev_model;
  for (size_t i = 0; i < ciws.size(); ++i) std::ranges::copy(ciws[i], &data[8 + 4 * i]);
  return data;
}

// A device that does not override this has its channel program interpreted by the subsystem.
int SubchannelDevice::do_subchannel_work(Subchannel& sch) {
  return sch.css().do_start_function(sch);
}

Subchannel::Subchannel(ChannelSubsystem& css, uint8_t cssid, uint8_t ssid, uint16_t schid,
                       uint16_t devno)
    : css_(css), cssid_(cssid), ssid_(ssid), schid_(schid), devno_(devno) {}

Subchannel::~Subchannel() = default;

int Subchannel::do_subchannel_work() {
  return device != nullptr ? device->do_subchannel_work(*this) : css_.do_start_function(*this);
}

// Replaces the device status but leaves the channel status alone. The caller still has to set the
// CCW address and the sense bytes.
void set_unit_check(Subchannel& sch) {
  Scsw& scsw = sch.schib.scsw;
  scsw.dstat = kUnitCheck;
  scsw.ctrl &= ~(kStartPending | kStatusMask);
  scsw.ctrl |= kAlertStatus | kPrimaryStatus | kSecondaryStatus | kStatusPending;
}

ChannelSubsystem::ChannelSubsystem(GuestMemory& memory) : memory_(memory) {}

ChannelSubsystem::~ChannelSubsystem() = default;

// Registers a subchannel under the lowest free number of its set, or returns null with the error
// set. The map owns the object, and the returned pointer holds until remove_subchannel. A device
// number may occur once within a set.
Subchannel* ChannelSubsystem::create_subchannel(uint8_t cssid, uint8_t ssid, uint16_t devno,
                                                EngineError& error) {
  if (cssid != kVirtualCssid) {
    return error.set("bus id {:x}.{:x}.{:04x} is not in channel subsystem fe", cssid, ssid, devno),
           nullptr;
  }
  if (ssid > kMaxSsid) {
    return error.set("subchannel set {:x} is beyond the last, {:x}", ssid, kMaxSsid), nullptr;
  }
  if (find_devno(ssid, devno) != nullptr) {
    return error.set("device {:x}.{:x}.{:04x} is already in use", cssid, ssid, devno), nullptr;
  }
  // The counter is wider than a subchannel number so that it can reach 0x10000 and end the search
  // when the set is full; 16 bits would wrap to zero.
  uint32_t schid = 0;
  while (schid <= 0xFFFF && find(ssid, schid) != nullptr) ++schid;
  if (schid > 0xFFFF) return error.set("subchannel set {:x} is full", ssid), nullptr;
  auto sch = std::make_unique<Subchannel>(*this, cssid, ssid, schid, devno);
  Subchannel* made = sch.get();
  subchannels_[{ssid, schid}] = std::move(sch);
  return made;
}

std::optional<uint16_t> ChannelSubsystem::free_devno(uint8_t ssid) const {
  for (uint32_t devno = 0; devno <= 0xFFFF; ++devno) {
    if (find_devno(ssid, devno) == nullptr) return devno;
  }
  return std::nullopt;
}

// The queue entry must go before the map entry, because erasing the latter destroys the subchannel
// the queue points to. The reference is dead on return.
void ChannelSubsystem::remove_subchannel(Subchannel& sch) {
  withdraw_interruption(sch);
  detach_qdio(sch);
  subchannels_.erase({sch.ssid(), sch.schid()});
}

Subchannel* ChannelSubsystem::find(uint8_t ssid, uint16_t schid) const {
  const auto found = subchannels_.find({ssid, schid});
  return found == subchannels_.end() ? nullptr : found->second.get();
}

Subchannel* ChannelSubsystem::find_devno(uint8_t ssid, uint16_t devno) const {
  // The map is ordered by subchannel number, so finding a device number takes a walk through it.
  for (const auto& [key, sch] : subchannels_) {
    if (key.first == ssid && sch->devno() == devno) return sch.get();
  }
  return nullptr;
}

std::vector<Subchannel*> ChannelSubsystem::subchannels() const {
  std::vector<Subchannel*> all;
  for (const auto& [key, sch] : subchannels_) all.push_back(sch.get());
  return all;
}

std::optional<uint8_t> ChannelSubsystem::first_free_chpid() const {
  const auto free = std::ranges::find(chpids_, false);
  if (free == chpids_.end()) return std::nullopt;
  return static_cast<uint8_t>(free - chpids_.begin());
}

// Takes the path out of first_free_chpid's reach and writes a fresh PMCW and SCSW. The subchannel
// starts out disabled, so the guest has to enable it with msch before ssch is accepted.
// attach_qdio has to come later, since the assignment would drop its flag.
void ChannelSubsystem::build_virtual_schib(Subchannel& sch, uint8_t chpid, uint8_t chpid_type) {
  chpids_[chpid] = true;
  chpid_types_[chpid] = chpid_type;
  Pmcw& pmcw = sch.schib.pmcw;
  pmcw = Pmcw{.flags = kPmcwDeviceValid,
              .devno = sch.devno(),
              .lpm = 0x80,
              .pim = 0x80,
              .pom = 0xFF,
              .pam = 0x80};
  pmcw.chpid[0] = chpid;
  sch.schib.scsw = {};
}

// Yields either a failure or a subchannel, so callers test the failure before they use the
// pointer. A malformed id is a program interruption; a missing subchannel, or one without a valid
// device, is cc 3.
ChannelSubsystem::Lookup ChannelSubsystem::lookup(uint32_t gr1) const {
  if (!is_subchannel_id(gr1)) {
    return {.failure = program_interruption(kOperandException)};
  }
  Subchannel* sch = find((gr1 >> 17) & 3, gr1 & 0xFFFF);
  if (sch == nullptr || (sch->schib.pmcw.flags & kPmcwDeviceValid) == 0) return {.failure = cc(3)};
  return {.sch = sch};
}

// Expects failure to be empty on entry. Alignment is tested first, so an address that is both
// misaligned and outside storage gives the specification exception.
bool ChannelSubsystem::operand_ok(uint64_t address, uint64_t length, uint64_t alignment,
                                  std::optional<IoResult>& failure) const {
  if (address % alignment != 0) {
    failure = program_interruption(kSpecificationException);
  } else if (!memory_.contains(address, length)) {
    failure = program_interruption(kAddressingException);
  }
  return !failure;
}

// The forms with an absolute operand address check GR1, then the operand's place, and go on as
// the form with its host address.
template <typename Byte>
IoResult ChannelSubsystem::at_absolute(uint32_t gr1, uint64_t address, uint64_t length,
                                       IoResult (ChannelSubsystem::*at)(uint32_t, Byte*)) {
  if (!is_subchannel_id(gr1)) return program_interruption(kOperandException);
  std::optional<IoResult> failure;
  if (!operand_ok(address, length, 4, failure)) return *failure;
  return (this->*at)(gr1, memory_.data() + address);
}

IoResult ChannelSubsystem::ssch(uint32_t gr1, uint64_t orb_address) {
  return at_absolute(gr1, orb_address, kOrbSize, &ChannelSubsystem::ssch_at);
}

IoResult ChannelSubsystem::ssch_at(uint32_t gr1, const uint8_t* orb_bytes) {
  if (!is_subchannel_id(gr1)) return program_interruption(kOperandException);
  const Orb orb = load_orb(orb_bytes);
  // The ORB is judged before the subchannel is looked up, so a malformed one gives an operand
  // exception even where no subchannel exists.
  if ((orb.ctrl0 & kOrbReserved0) != 0 || (orb.ctrl1 & (kOrbReserved1 | kOrbMidaw)) != 0 ||
      (orb.cpa & 0x80000000U) != 0) {
    return program_interruption(kOperandException);
  }
  const Lookup found = lookup(gr1);
  if (found.failure) return *found.failure;
  Subchannel& sch = *found.sch;
  Scsw& scsw = sch.schib.scsw;
  if ((sch.schib.pmcw.flags & kPmcwEnabled) == 0) return cc(3);
  // A finished program has both status pending and its function bit set. Testing the status first
  // gives cc 1, not the busy cc 2, until tsch has run.
  if ((scsw.ctrl & kStatusPending) != 0) return cc(1);
  if ((scsw.ctrl & kFunctionMask) != 0) return cc(2);
  // The ORB is copied because a deferred or suspended program needs it after this instruction has
  // ended. Clearing ccw_deferred makes start_function treat this as a new start.
  sch.orb = orb;
  sch.channel_prog = orb.cpa;
  sch.ccw_deferred = false;
  scsw.ctrl |= kStartFunction | kStartPending;
  scsw.flags &= ~kScswPathNotOperational;
  trace("css_ssch", fmt::format("sch {:04x} cpa {:08x}", sch.schid(), orb.cpa));
  sch.do_subchannel_work();
  // A channel program that failed still gives cc 0 here; its outcome is in the SCSW.
  return cc(0);
}

IoResult ChannelSubsystem::tsch(uint32_t gr1, uint64_t irb_address) {
  return at_absolute(gr1, irb_address, kIrbSize, &ChannelSubsystem::tsch_at);
}

// Stores the IRB in either case, with cc 1 when no status was pending, and clears the collected
// status afterwards. What else is cleared depends on whether the status was final or merely
// intermediate.
IoResult ChannelSubsystem::tsch_at(uint32_t gr1, uint8_t* irb_bytes) {
  if (!is_subchannel_id(gr1)) return program_interruption(kOperandException);
  const Lookup found = lookup(gr1);
  if (found.failure) return *found.failure;
  Subchannel& sch = *found.sch;
  Scsw& scsw = sch.schib.scsw;
  const uint16_t stctl = status_control(scsw);
  const bool pending = (stctl & kStatusPending) != 0;

  std::array<uint8_t, kIrbSize> irb{};
  // The extended-control flag is set in this copy, so the subchannel's own SCSW does not keep it.
  Scsw stored = scsw;
  if (pending && (scsw.dstat & kUnitCheck) != 0 &&
      (sch.schib.pmcw.chars & kPmcwConcurrentSense) != 0) {
    // Concurrent sense: the sense bytes come in the extended-control word.
    stored.flags |= kScswExtendedControl;
    irb[kScswSize + 4] = 0x01;  // extended-report word: sense data stored
    irb[kScswSize + 5] = kSenseBytes;
    // The extended-status word takes the 20 bytes after the SCSW, and the sense data follows it.
    std::ranges::copy(sch.sense_data, irb.begin() + kScswSize + 20);
  }
  store(irb.data(), stored);
  std::ranges::copy(irb, irb_bytes);

  if (pending) {
    const uint16_t fctl = scsw.ctrl & kFunctionMask;
    const uint16_t actl = scsw.ctrl & kActivityMask;
    scsw.ctrl &= ~kStatusMask;
    // Intermediate status alone comes from a program that has suspended and asked for an
    // interruption. Its start function and suspended bits have to survive, or the later rsch would
    // find nothing to resume. A final status clears the function bits, and that lets the next ssch
    // through.
    const bool intermediate_only = stctl == (kIntermediateStatus | kStatusPending);
    if (!intermediate_only || ((fctl & kHaltFunction) != 0 && (actl & kSuspended) != 0)) {
      scsw.ctrl &= ~kFunctionMask;
    }
    if (!intermediate_only) {
      scsw.flags &= ~kScswPathNotOperational;
      scsw.ctrl &= ~(kResumePending | kStartPending | kHaltPending | kClearPending | kSuspended);
    } else if ((actl & kSuspended) != 0 && (fctl & kStartFunction) != 0) {
      scsw.flags &= ~kScswPathNotOperational;
      scsw.ctrl &= ~kResumePending;
    }
    // These sense bytes have just gone out in the IRB, so a later Sense command must not report
    // them again.
    if ((sch.schib.pmcw.chars & kPmcwConcurrentSense) != 0) sch.sense_data.fill(0);
  }
  // With its status gone the queue entry has nothing left to present.
  withdraw_interruption(sch);
  return cc(pending ? 0 : 1);
}

IoResult ChannelSubsystem::stsch(uint32_t gr1, uint64_t schib_address) {
  return at_absolute(gr1, schib_address, kSchibSize, &ChannelSubsystem::stsch_at);
}

IoResult ChannelSubsystem::stsch_at(uint32_t gr1, uint8_t* schib_bytes) {
  if (!is_subchannel_id(gr1)) return program_interruption(kOperandException);
  const uint8_t ssid = (gr1 >> 17) & 3;
  const uint16_t schid = gr1 & 0xFFFF;
  const Subchannel* sch = find(ssid, schid);
  if (sch == nullptr) {
    // A gap below the last subchannel of the set reads as a subchannel without a device.
    const auto above = subchannels_.upper_bound({ssid, schid});
    // With subchannels 0 and 5 in a set, number 3 reads as an empty SCHIB with cc 0, while 6 gives
    // cc 3. The set is compared because the next entry in the map may belong to a higher set.
    if (above == subchannels_.end() || above->first.first != ssid) return cc(3);
    store(schib_bytes, Schib{});
    return cc(0);
  }
  store(schib_bytes, sch->schib);
  return cc(0);
}

IoResult ChannelSubsystem::msch(uint32_t gr1, uint64_t schib_address) {
  return at_absolute(gr1, schib_address, kSchibSize, &ChannelSubsystem::msch_at);
}

IoResult ChannelSubsystem::msch_at(uint32_t gr1, const uint8_t* schib_bytes) {
  if (!is_subchannel_id(gr1)) return program_interruption(kOperandException);
  const Schib given = load_schib(schib_bytes);
  // The subchannel type is tolerated here but left out of kSettableChars below, so a guest may
  // hand back a SCHIB as stsch stored it without changing the type.
  const uint32_t settable_chars = kPmcwSubchannelType | kPmcwMeasurementFormat |
                                  kPmcwConcurrentSense;
  if ((given.pmcw.flags & kPmcwReservedFlags) != 0 || (given.pmcw.chars & ~settable_chars) != 0) {
    return program_interruption(kOperandException);
  }
  Subchannel* sch = find((gr1 >> 17) & 3, gr1 & 0xFFFF);
  if (sch == nullptr) return cc(3);
  Pmcw& pmcw = sch->schib.pmcw;
  // Without a valid device the instruction succeeds and changes nothing.
  if ((pmcw.flags & kPmcwDeviceValid) == 0) return cc(0);
  const Scsw& scsw = sch->schib.scsw;
  if ((scsw.ctrl & kStatusPending) != 0) return cc(1);
  if ((scsw.ctrl & kFunctionMask) != 0) return cc(2);

  const bool was_enabled = (pmcw.flags & kPmcwEnabled) != 0;
  constexpr uint16_t kSettable =
      kPmcwIscMask | kPmcwEnabled | kPmcwLimitMode | kPmcwMeasurement | kPmcwMultipath;
  pmcw.intparm = given.pmcw.intparm;
  // Bits outside kSettable, such as device valid, keep their present value whatever the guest
  // supplies.
  pmcw.flags = (pmcw.flags & ~kSettable) | (given.pmcw.flags & kSettable);
  pmcw.lpm = given.pmcw.lpm;
  pmcw.mbi = given.pmcw.mbi;
  constexpr uint32_t kSettableChars = kPmcwMeasurementFormat | kPmcwConcurrentSense;
  pmcw.chars = (pmcw.chars & ~kSettableChars) | (given.pmcw.chars & kSettableChars);
  // Just the change from enabled to disabled stops the queues and tells the device; storing a
  // disabled state again does neither.
  if (was_enabled && (pmcw.flags & kPmcwEnabled) == 0) {
    if (sch->qdio_adapter != nullptr) sch->qdio_adapter->reset();
    if (sch->device != nullptr) sch->device->disable(*sch);
  }
  return cc(0);
}

IoResult ChannelSubsystem::hsch(uint32_t gr1) {
  const Lookup found = lookup(gr1);
  if (found.failure) return *found.failure;
  Subchannel& sch = *found.sch;
  Scsw& scsw = sch.schib.scsw;
  if ((sch.schib.pmcw.flags & kPmcwEnabled) == 0) return cc(3);
  const uint16_t stctl = status_control(scsw);
  // Intermediate status together with status pending does not match, so a suspended program can be
  // halted before its interruption is collected.
  if (stctl == kStatusPending ||
      (stctl & (kPrimaryStatus | kSecondaryStatus | kAlertStatus)) != 0) {
    return cc(1);
  }
  if ((scsw.ctrl & (kHaltFunction | kClearFunction)) != 0) return cc(2);
  // The status this entry stood for is dropped with it; halt_function sets a new one.
  withdraw_interruption(sch);
  scsw.ctrl &= ~kStatusMask;
  scsw.ctrl |= kHaltFunction | kHaltPending;
  trace("css_hsch", fmt::format("sch {:04x} deferred {}", sch.schid(), sch.ccw_deferred));
  sch.do_subchannel_work();
  return cc(0);
}

// Unlike halt, clear is refused neither for pending status nor for a function in progress. It
// wipes function, activity and status bits first, so do_start_function sees the clear function
// alone.
IoResult ChannelSubsystem::csch(uint32_t gr1) {
  const Lookup found = lookup(gr1);
  if (found.failure) return *found.failure;
  Subchannel& sch = *found.sch;
  if ((sch.schib.pmcw.flags & kPmcwEnabled) == 0) return cc(3);
  Scsw& scsw = sch.schib.scsw;
  withdraw_interruption(sch);
  scsw.ctrl &= ~(kFunctionMask | kActivityMask | kStatusMask);
  scsw.ctrl |= kClearFunction | kClearPending;
  trace("css_csch", fmt::format("sch {:04x} deferred {}", sch.schid(), sch.ccw_deferred));
  sch.do_subchannel_work();
  return cc(0);
}

IoResult ChannelSubsystem::rsch(uint32_t gr1) {
  const Lookup found = lookup(gr1);
  if (found.failure) return *found.failure;
  Subchannel& sch = *found.sch;
  Scsw& scsw = sch.schib.scsw;
  if ((sch.schib.pmcw.flags & kPmcwEnabled) == 0) return cc(3);
  if ((scsw.ctrl & kStatusPending) != 0) return cc(1);
  // Resume needs a start function with no halt or clear beside it, a program that is suspended,
  // and no earlier resume still waiting.
  if ((scsw.ctrl & kFunctionMask) != kStartFunction || (scsw.ctrl & kResumePending) != 0 ||
      (scsw.ctrl & kSuspended) == 0) {
    return cc(2);
  }
  scsw.ctrl |= kResumePending;
  sch.do_subchannel_work();
  return cc(0);
}

// Returns cc 0 when no interruption is allowed by the mask and cc 1 when one was stored. A zero
// address selects the lowcore form, which stores 12 bytes in place of 8.
IoResult ChannelSubsystem::tpi(uint64_t address) {
  std::optional<IoResult> failure;
  const uint64_t at = address == 0 ? kLowcoreIoCode : address;
  // The operand is checked first because taking an interruption removes it from the queue; an
  // exception after that would lose it.
  if (!operand_ok(at, address == 0 ? 12 : 8, 4, failure)) return *failure;
  const std::optional<IoInterruption> taken = take_interruption(tpi_isc_mask);
  if (!taken) return cc(0);
  uint8_t* code = memory_.data() + at;
  store_be<uint32_t>(code, taken->sch_id);
  store_be<uint32_t>(code + 4, taken->intparm);
  if (address == 0) store_be<uint32_t>(code + 8, taken->iiw);
  return cc(1);
}

IoResult ChannelSubsystem::siga(uint64_t& gr0, uint64_t gr1, uint64_t gr2, uint64_t gr3) {
  // The busy indication is never returned.
  gr0 &= ~uint64_t{0x80000000};
  const uint32_t id = static_cast<uint32_t>(gr1);
  // A malformed id gives cc 3 here and not an operand exception, so lookup is not used.
  if (!is_subchannel_id(id)) return cc(3);
  Subchannel* sch = find((id >> 17) & 3, id & 0xFFFF);
  if (sch == nullptr || sch->qdio_adapter == nullptr) {
    trace("css_siga_refused", fmt::format("sch {:04x} fc {:02x} mask {:08x} cc 3", id & 0xFFFF, gr0 & 0xFF,
          static_cast<uint32_t>(gr2)));
    return cc(3);
  }
  return cc(sch->qdio_adapter->signal(*sch, gr0, gr2, gr3));
}

// Runs the function recorded in the SCSW. Halt has to be tested before start, because hsch leaves
// the start function bit set and the program would otherwise run on.
int ChannelSubsystem::do_start_function(Subchannel& sch) {
  const uint16_t ctrl = sch.schib.scsw.ctrl;
  if ((ctrl & kClearFunction) != 0) {
    clear_function(sch);
  } else if ((ctrl & kHaltFunction) != 0) {
    halt_function(sch);
  } else if ((ctrl & kStartFunction) != 0) {
    start_function(sch);
  } else {
    return 0;
  }
  // A deferred CCW has no outcome yet, so its interruption waits for a later call. A program that
  // suspended silently is posted too, but without status pending its entry is discarded when
  // interruptions are taken.
  if (!sch.ccw_deferred) post_io_interrupt(sch);
  return 0;
}

// Entered for a new start, to go on after a deferral, or to resume. The last two keep the CCW
// address and the counters, and the same CCW is interpreted once more.
void ChannelSubsystem::start_function(Subchannel& sch) {
  Scsw& scsw = sch.schib.scsw;
  const Orb& orb = sch.orb;
  bool suspend_allowed = (orb.ctrl0 & kOrbSuspend) != 0;
  if (sch.ccw_deferred) {
    scsw.ctrl &= ~(kSubchannelActive | kDeviceActive);
    sch.ccw_deferred = false;
  } else if ((scsw.ctrl & kSuspended) != 0) {
    scsw.ctrl &= ~(kResumePending | kSuspended);
    // If that CCW still has its suspend flag, the program suspends there again.
    suspend_allowed = true;
  } else {
    scsw.dstat = 0;
    scsw.cstat = 0;
    sch.schib.pmcw.intparm = orb.intparm;
    // 0x80 is the one path that build_virtual_schib installs.
    if ((orb.lpm & 0x80) == 0) {
      // No usable path: a deferred condition code 3.
      scsw.flags |= kScswDeferredCc3;
      scsw.ctrl &= ~(kActivityMask | kStatusMask);
      scsw.ctrl |= kAlertStatus | kStatusPending;
      return;
    }
    sch.ccw_fmt_1 = (orb.ctrl0 & kOrbFormat1) != 0;
    scsw.flags = (scsw.flags & ~kScswFormat1) | (sch.ccw_fmt_1 ? kScswFormat1 : 0);
    sch.ccw_no_data_cnt = 0;
    sch.ccw_tic_cnt = 0;
  }
  // Forgetting the last command keeps the TIC-after-TIC check from reaching back across a deferral
  // or suspension.
  sch.last_cmd_valid = false;
  int result = 0;
  do {
    result = interpret_one_ccw(sch, suspend_allowed);
  } while (result == -EAGAIN);

  switch (result) {
    case 0:
      set_final_status(scsw);
      scsw.dstat = kChannelEnd | kDeviceEnd;
      // The address stored is that of the last CCW plus 8, so a program ending at 0x1000 reports
      // 0x1008.
      scsw.cpa = sch.channel_prog + 8;
      break;
    case -EINPROGRESS:
      // The start function bit stays and channel_prog remains on the suspending CCW, as rsch needs
      // both.
      scsw.ctrl &= ~kStartPending;
      scsw.ctrl |= kSuspended;
      if ((orb.ctrl0 & kOrbSuspendInterrupt) != 0) {
        scsw.ctrl |= kIntermediateStatus | kStatusPending;
        scsw.cpa = sch.channel_prog + 8;
      }
      break;
    case -EALREADY:
      scsw.ctrl &= ~kStartPending;
      // These activity bits tell halt_function that a program was running.
      scsw.ctrl |= kSubchannelActive | kDeviceActive;
      sch.ccw_deferred = true;
      trace("css_deferred", fmt::format("sch {:04x} ccw {:08x}", sch.schid(), sch.channel_prog));
      break;
    case -ENOSYS:
      // The device may have set further sense bytes.
      sch.sense_data[0] = 0x80;
      // Reached when no device is attached or its callback returns this code. The command ends in
      // a unit check, and the guest can read the sense bytes afterwards.
      set_unit_check(sch);
      scsw.cpa = sch.channel_prog + 8;
      break;
    // The SCSW stays as the device's callback left it.
    case -EIO:
      break;
    // Malformed CCWs and refused data addresses come here as -EINVAL and end in a program check
    // with alert status.
    default:
      set_final_status(scsw);
      scsw.ctrl |= kAlertStatus;
      scsw.cstat = kProgramCheck;
      scsw.cpa = sch.channel_prog + 8;
      break;
  }
}

// Ends the program with status pending and leaves the halt function bit for tsch to clear. The
// activity bits and the program address are read first, because the lines below overwrite them.
void ChannelSubsystem::halt_function(Subchannel& sch) {
  Scsw& scsw = sch.schib.scsw;
  const uint16_t actl = scsw.ctrl & kActivityMask;
  const uint32_t old_prog = sch.channel_prog;
  sch.channel_prog = 0;
  sch.last_cmd_valid = false;
  scsw.ctrl &= ~kHaltPending;
  scsw.ctrl |= kStatusPending;
  const bool active = (actl & (kSubchannelActive | kDeviceActive)) != 0;
  // A running program, or none at all, ends with device end. One that was merely start pending or
  // suspended keeps its old device status.
  if (active || (actl & (kStartPending | kSuspended)) == 0) scsw.dstat = kDeviceEnd;
  // A program suspended at 0x2000 reports 0x2008.
  if (active || (actl & kSuspended) != 0) scsw.cpa = old_prog + 8;
  if (sch.ccw_deferred) {
    scsw.ctrl &= ~(kSubchannelActive | kDeviceActive);
    // do_start_function tests this next and would otherwise post no interruption for the halt.
    sch.ccw_deferred = false;
  }
  scsw.cstat = 0;
  sch.schib.pmcw.lpum = 0x80;
}

// Leaves status pending with no device or channel status, and the clear function bit for tsch to
// remove. Dropping ccw_deferred lets the interruption be posted.
void ChannelSubsystem::clear_function(Subchannel& sch) {
  Scsw& scsw = sch.schib.scsw;
  sch.schib.pmcw.pom = 0xFF;
  scsw.flags &= ~kScswPathNotOperational;
  sch.channel_prog = 0;
  sch.last_cmd_valid = false;
  sch.ccw_deferred = false;
  scsw.ctrl &= ~(kClearPending | kActivityMask | kStatusMask);
  scsw.ctrl |= kStatusPending;
  scsw.dstat = 0;
  scsw.cstat = 0;
  sch.schib.pmcw.lpum = 0x80;
}

// Carries out the CCW at channel_prog. The result is 0 when the program ends here, -EAGAIN when
// channel_prog has moved on, -EINPROGRESS on suspension, -EALREADY when the device finishes later,
// or another negative code for failure. start_function turns it into status.
int ChannelSubsystem::interpret_one_ccw(Subchannel& sch, bool suspend_allowed) {
  const uint32_t address = sch.channel_prog;
  const std::optional<Ccw1> fetched = fetch_ccw(memory_, address, sch.ccw_fmt_1);
  if (!fetched) return -EINVAL;
  const Ccw1& ccw = *fetched;
  // Location 0 holds a channel program only as the first CCW of a start, and only a READ.
  if (address == 0 && (sch.last_cmd_valid || ccw.cmd != kCmdRead)) return -EINVAL;
  if ((ccw.cmd & 0x0F) == 0) return -EINVAL;
  if ((ccw.cmd & 0x0F) == kCmdTic && ccw.cmd != kCmdTic) return -EINVAL;
  // A zero count is refused in format 0, except for a TIC; format 1 lets it through.
  if (!sch.ccw_fmt_1 && ccw.count == 0 && ccw.cmd != kCmdTic) return -EINVAL;
  if ((ccw.flags & kModifiedIndirectData) != 0) return -EINVAL;
  // Tested before the command has any effect, so interpreting the CCW again after a resume repeats
  // nothing.
  if ((ccw.flags & kSuspendFlag) != 0) return suspend_allowed ? -EINPROGRESS : -EINVAL;
  if (ccw.cda == 0) {
    // Most likely a loop.
    if (sch.ccw_no_data_cnt == kMaxCcwsWithoutData) return -EINVAL;
    ++sch.ccw_no_data_cnt;
  }
  sch.cds.init(memory_, ccw, sch.orb, sch.ccw_fmt_1);

  Scsw& scsw = sch.schib.scsw;
  int result = 0;
  switch (ccw.cmd) {
    case kCmdTic:
      // A TIC may not lead straight to another TIC, which also catches one that points to itself.
      if (sch.last_cmd_valid && sch.last_cmd.cmd == kCmdTic) {
        result = -EINVAL;
      } else if (ccw.flags != 0 || ccw.count != 0) {
        result = -EINVAL;
      } else if (sch.ccw_tic_cnt == kMaxTics) {
        result = -EINVAL;
      } else {
        ++sch.ccw_tic_cnt;
        // The data address of a TIC is the address of the next CCW.
        sch.channel_prog = ccw.cda;
        result = -EAGAIN;
      }
      break;
    case kCmdNoop:
      break;
    case kCmdSense: {
      const size_t length = std::min<size_t>(ccw.count, sch.sense_data.size());
      result = sch.cds.write({sch.sense_data.data(), length});
      if (result == 0) {
        scsw.count = sch.cds.residual();
        // Sense data is cleared once the guest has it; after a failed write it stays for another
        // attempt.
        sch.sense_data.fill(0);
      }
      break;
    }
    case kCmdSenseId: {
      const std::vector<uint8_t> data = sch.id.bytes();
      // A count of 255 against 8 bytes of data writes 8 and leaves a residual count of 247; a
      // count of 4 writes 4 and leaves 0.
      const size_t length = std::min<size_t>(ccw.count, data.size());
      result = sch.cds.write({data.data(), length});
      if (result == 0) scsw.count = sch.cds.residual();
      break;
    }
    default:
      result = sch.device != nullptr ? sch.device->ccw_callback(sch, ccw) : -ENOSYS;
      break;
  }
  sch.last_cmd = ccw;
  sch.last_cmd_valid = true;
  if (result == 0 && (ccw.flags & kChainCommand) != 0 && (ccw.flags & kChainData) == 0) {
    // A device that sets the status modifier asks to skip the next CCW.
    if ((scsw.dstat & kStatusModifier) != 0) {
      // Cleared so that it neither skips a second time nor shows in the final status. From 0x1000
      // the program goes on at 0x1010 and not at 0x1008.
      scsw.dstat &= ~kStatusModifier;
      sch.channel_prog += 16;
    } else {
      sch.channel_prog += 8;
    }
    result = -EAGAIN;
  }
  return result;
}

// A subchannel is queued once however often it is posted, and keeps its place. The pending state
// is updated before the callback, which may look at it.
void ChannelSubsystem::post_io_interrupt(Subchannel& sch) {
  if (std::ranges::find(interruptions_, &sch) == interruptions_.end()) {
    interruptions_.push_back(&sch);
  }
  note_pending();
  if (on_interruption) on_interruption();
}

void ChannelSubsystem::withdraw_interruption(const Subchannel& sch) {
  std::erase(interruptions_, &sch);
  note_pending();
}

void ChannelSubsystem::post_adapter_interrupt(uint8_t isc) {
  // Class 3 sets bit 0x10. Further posts for a class before it is taken merge into one
  // interruption.
  adapter_pending_ |= static_cast<uint8_t>(0x80 >> (isc & 7));
  note_pending();
  if (on_interruption) on_interruption();
}

// The wrapper makes note_pending run on all return paths, including the one where stale entries
// were dropped but nothing was taken.
std::optional<IoInterruption> ChannelSubsystem::take_interruption(uint8_t isc_mask) {
  std::optional<IoInterruption> taken = take_first_interruption(isc_mask);
  note_pending();
  return taken;
}

// Adapter interruptions go first, lowest class number first; subchannels follow in the order they
// were posted, whatever their class.
std::optional<IoInterruption> ChannelSubsystem::take_first_interruption(uint8_t isc_mask) {
  if (const uint8_t ready = adapter_pending_ & isc_mask; ready != 0) {
    uint8_t isc = 0;
    while ((ready & (0x80 >> isc)) == 0) ++isc;
    adapter_pending_ &= static_cast<uint8_t>(~(0x80 >> isc));
    // For class 3 the word is 0x80000000 | 0x18000000 = 0x98000000.
    return IoInterruption{.iiw = 0x80000000U | static_cast<uint32_t>(isc) << 27};
  }
  for (auto it = interruptions_.begin(); it != interruptions_.end();) {
    Subchannel* sch = *it;
    // Without status pending there is nothing to present.
    if ((sch->schib.scsw.ctrl & kStatusPending) == 0) {
      it = interruptions_.erase(it);
      continue;
    }
    const uint8_t isc = sch->schib.pmcw.isc();
    if ((isc_mask & (0x80 >> isc)) == 0) {
      // An entry whose class is masked off stays queued for a later mask.
      ++it;
      continue;
    }
    // Taking the interruption leaves status pending in the SCSW, so the guest still has to issue
    // tsch.
    interruptions_.erase(it);
    return IoInterruption{.sch_id = sch->sch_id_word(),
                          .intparm = sch->schib.pmcw.intparm,
                          .iiw = static_cast<uint32_t>(isc) << 27};
  }
  return std::nullopt;
}

// Applies the tests of take_first_interruption but cannot erase, so entries without status pending
// are passed over.
bool ChannelSubsystem::interruption_pending(uint8_t isc_mask) const {
  if ((adapter_pending_ & isc_mask) != 0) return true;
  return std::ranges::any_of(interruptions_, [isc_mask](const Subchannel* sch) {
    return (sch->schib.scsw.ctrl & kStatusPending) != 0 &&
           (isc_mask & (0x80 >> sch->schib.pmcw.isc())) != 0;
  });
}

void ChannelSubsystem::reset_subchannel(Subchannel& sch) {
  Pmcw& pmcw = sch.schib.pmcw;
  // The device is told while its subchannel still has its old state; the lines below clear the
  // enabled bit and the SCSW.
  if ((pmcw.flags & kPmcwEnabled) != 0 && sch.device != nullptr) sch.device->disable(sch);
  pmcw.intparm = 0;
  // Of the flags just device valid and QDIO survive, which leaves the subchannel disabled.
  pmcw.flags &= kPmcwDeviceValid | kPmcwQdio;
  pmcw.lpm = 0xFF;
  pmcw.pnom = 0;
  pmcw.lpum = 0;
  pmcw.mbi = 0;
  pmcw.pom = 0xFF;
  pmcw.chars &= ~(kPmcwMeasurementFormat | kPmcwExtendedMeasurement | kPmcwConcurrentSense);
  sch.schib.scsw = {};
  sch.channel_prog = 0;
  sch.last_cmd_valid = false;
  sch.ccw_deferred = false;
  sch.thinint_active = false;
  withdraw_interruption(sch);
  if (sch.qdio_adapter != nullptr) sch.qdio_adapter->reset();
}

void ChannelSubsystem::reset() {
  for (auto& [key, sch] : subchannels_) reset_subchannel(*sch);
  // Adapter interruptions and channel reports belong to no subchannel, so the loop above does not
  // remove them.
  interruptions_.clear();
  adapter_pending_ = 0;
  channel_reports_.clear();
  channel_report_pending_ = false;
  note_pending();
}

IoResult ChannelSubsystem::rchp(uint32_t gr1) {
  const uint8_t chpid = gr1 & 0xFF;
  // Paths that build_virtual_schib has not handed out give cc 3.
  if (!chpids_[chpid]) return cc(3);
  // A virtual path has no state of its own to reset: what remains is to say it is done.
  trace("ioinst_rchp", fmt::format("RCHP chpid {:02x}", chpid));
  make_channel_report(kCrwSolicited | uint32_t{kCrwSourceChannelPath} << kCrwSourceShift |
                      uint32_t{kCrwRecoveryInitialized} << kCrwRecoveryShift | chpid);
  return cc(0);
}

void ChannelSubsystem::make_channel_report(uint32_t crw) {
  if (channel_reports_.size() >= kMostChannelReports) {
    // When the queue is full the new report is lost, and the last one kept is marked so that the
    // guest can learn of the gap.
    channel_reports_.back() |= kCrwOverflow;
  } else {
    channel_reports_.push_back(crw);
  }
  channel_report_pending_ = true;
  note_pending();
  if (on_interruption) on_interruption();
}

// Hands out the oldest report first, or nothing when the queue is empty.
std::optional<uint32_t> ChannelSubsystem::take_channel_report() {
  if (channel_reports_.empty()) return std::nullopt;
  const uint32_t crw = channel_reports_.front();
  channel_reports_.pop_front();
  // Stored before its interruption: no processor needs the condition for it any longer.
  if (channel_reports_.empty()) channel_report_pending_ = false;
  note_pending();
  return crw;
}

// The adapter is borrowed, so it must live until detach_qdio or the subchannel's removal. The old
// service is dropped before the adapter changes, so the old callback is not kept beside the new
// adapter.
void ChannelSubsystem::attach_qdio(Subchannel& sch, QdioAdapter& adapter,
                                   std::function<void()> service) {
  sch.qdio_service.reset();
  sch.qdio_adapter = &adapter;
  adapter.reset();
  sch.qdio_service = std::make_unique<BottomHalf>(std::move(service));
  sch.schib.pmcw.flags |= kPmcwQdio;
}

void ChannelSubsystem::detach_qdio(Subchannel& sch) {
  // remove_subchannel calls this for subchannels with or without an adapter.
  if (sch.qdio_adapter == nullptr) return;
  sch.qdio_service.reset();
  sch.qdio_adapter->reset();
  sch.schib.pmcw.flags &= ~kPmcwQdio;
  sch.qdio_adapter = nullptr;
}

bool ChannelSubsystem::store_ssqd(bool multiple_css, uint8_t cssid, uint8_t ssid, uint16_t schid,
                                  uint8_t* descriptor) const {
  // The channel subsystem id counts just when the caller says that several are in use.
  if (multiple_css && cssid != kVirtualCssid) return false;
  const Subchannel* sch = find(ssid, schid);
  if (sch == nullptr) return false;
  // The caller must provide at least 32 writable bytes; on a false return they are untouched.
  std::fill_n(descriptor, 32, 0);
  if (sch->qdio_adapter != nullptr && (sch->schib.pmcw.flags & kPmcwQdio) != 0) {
    sch->qdio_adapter->store_ssqd(*sch, descriptor);
  } else {
    descriptor[0] = 0x40;  // valid, not QDIO capable
  }
  // Written last, so bytes 2 and 3 hold the subchannel number whatever the adapter stored there.
  store_be<uint16_t>(descriptor + 2, schid);
  return true;
}

}  // namespace tormel::engine::s390x
