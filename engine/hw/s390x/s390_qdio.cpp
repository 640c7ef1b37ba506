/*
 * Runs the adapter's side of queued I/O on structures that stay in guest storage. establish()
 * checks a descriptor block and records the queue addresses, and activate() opens the queues while
 * the channel program stays in progress. For output, signal() gathers queue bits and schedules the
 * service callback, take_pending() hands the bits over, process_output() drains primed buffers
 * within a budget, and rearm() puts unfinished queues back. receive() fills input buffers. The
 * adapter state gates these paths; each queue's cursor picks the next buffer, and that buffer's
 * state byte in guest storage says whether the adapter may use it.
 */
#include "engine/hw/s390x/s390_qdio.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/platform/byte_order.h"
#include "engine/platform/trace.h"

namespace tormel::engine::s390x {
namespace {

constexpr size_t kQdrSize = 320;
constexpr uint64_t kLargestAddress = (uint64_t{1} << 53) - 1;
constexpr uint32_t kLargestBuffer = 0x10000;
constexpr unsigned kSbales = 16;
constexpr uint8_t kLastEntry = 0x40;

constexpr uint8_t kInputEmpty = 0x41;
constexpr uint8_t kInputPrimed = 0x82;
constexpr uint8_t kInputError = 0x8F;
constexpr uint8_t kOutputPrimed = 0x62;
constexpr uint8_t kOutputEmpty = 0xA1;
constexpr uint8_t kOutputError = 0xAF;

constexpr uint8_t kSubchannelPci = 0x80;

// Zero needs its own test because it would pass the alignment check. With alignment 1024, 0x1200
// fails: the remainder is 0x200.
bool address_ok(uint64_t address, uint64_t alignment) {
  return address >= 1 && address <= kLargestAddress && address % alignment == 0;
}

struct Sbale {
  uint8_t flags = 0;
  uint32_t length = 0;
  uint64_t address = 0;
};

// The entries of a buffer up to the one with the last-entry flag; false for a malformed buffer.
bool read_sbal(const GuestMemory& memory, uint64_t sla, unsigned buffer, uint64_t& sbal,
               std::vector<Sbale>& entries, uint64_t& total) {
  const uint64_t slot = sla + 8 * uint64_t{buffer};
  if (!memory.contains(slot, 8)) return false;
  sbal = load_be<uint64_t>(memory.data() + slot);
  // One check covers all sixteen 16-byte entries, so the loop can read each of them without
  // another.
  if (sbal == 0 || !memory.contains(sbal, 16 * kSbales)) return false;
  entries.clear();
  total = 0;
  for (unsigned i = 0; i < kSbales; ++i) {
    const uint8_t* at = memory.data() + sbal + 16 * i;
    const Sbale entry{at[0], load_be<uint32_t>(at + 4), load_be<uint64_t>(at + 8)};
    if (entry.length != 0 && entry.address == 0) return false;
    // Summing in 64 bits and testing after each entry rules out wraparound. Lengths 0x8000 and
    // 0x8001 give 65537, one over the limit, and fail at the second entry.
    total += entry.length;
    if (total > kLargestBuffer) return false;
    entries.push_back(entry);
    if ((entry.flags & kLastEntry) != 0) return true;
  }
  return false;
}

}  // namespace

// Assigns the state directly, so it works from every state, including those from which set_state()
// would refuse the move. pci_count_ is kept and goes on counting across resets.
void QdioQueues::reset() {
  state_ = State::kInactive;
  iqd_ = oqd_ = 0;
  queues_.fill({});
  qiba_ = 0;
  siga_pending_ = 0;
  siga_scheduled_ = false;
}

bool QdioQueues::set_state(const Subchannel& sch, State next) {
  const auto allowed = [&] {
    switch (state_) {
      case State::kInactive:
        return next == State::kEstablished || next == State::kError;
      case State::kEstablished:
        return next != State::kEstablished;
      case State::kActive:
        return next == State::kError || next == State::kInactive;
      case State::kError:
        return next == State::kInactive;
    }
    return false;
  };
  if (!allowed()) {
    trace("css_qdio_bad_transition", fmt::format("sch {:04x} {} -> {}", sch.schid(),
                                                 static_cast<uint32_t>(state_),
                                                 static_cast<uint32_t>(next)));
    return false;
  }
  trace("css_qdio_transition", fmt::format("sch {:04x} {} -> {}", sch.schid(),
                                           static_cast<uint32_t>(state_),
                                           static_cast<uint32_t>(next)));
  state_ = next;
  // Signals belong to active queues only. Dropping them here keeps an old request from reaching a
  // later activation.
  if (next != State::kActive) {
    siga_pending_ = 0;
    siga_scheduled_ = false;
  }
  return true;
}

// The list only ever grows, so entries before `first` and after the two written here survive.
void QdioQueues::fill_ciws(SenseId& id, size_t first) {
  if (id.ciws.size() < first + 2) id.ciws.resize(first + 2);
  id.ciws[first] = {0x43, 0x1B, 0x01, 0x40};  // ESTABLISH QUEUES, 320 bytes
  id.ciws[first + 1] = {0x44, 0x1F, 0x00, 0x00};  // ACTIVATE QUEUES
}

// A refusal leaves the state as it was. The program ends in a unit check (command reject), so
// that a guest waiting for it is not left waiting forever.
int QdioQueues::refuse(Subchannel& sch, unsigned reason) {
  trace("css_qdio_establish_refused", fmt::format("sch {:04x} reason {}", sch.schid(), reason));
  sch.sense_data.fill(0);
  sch.sense_data[0] = 0x80;
  set_unit_check(sch);
  return -EIO;
}

// Everything is checked into locals and stored only at the end, so a refusal at the last
// descriptor still leaves the recorded queues as they were. A bad CCW returns -EINVAL, while bad
// block contents go through refuse(), whose number appears in the trace.
int QdioQueues::establish(Subchannel& sch, const Ccw1& ccw) {
  if (state_ != State::kInactive) return refuse(sch, 1);
  if (ccw.cda == 0 || ccw.count < kQdrSize) return -EINVAL;
  std::array<uint8_t, kQdrSize> qdr;
  if (const int read = sch.cds.read(qdr); read != 0) return read;
  const uint8_t iqd = qdr[5];
  const uint8_t oqd = qdr[7];
  if (qdr[0] != 0) return refuse(sch, 2);
  if (qdr[3] != 0) return refuse(sch, 6);
  // These ranges also bound the loop below: at most 8 descriptors of 32 bytes after the first 64
  // bytes end exactly at byte 320, and the slot index stays within `queues`.
  if (iqd < 1 || iqd > kMaxQueues || oqd < 1 || oqd > kMaxQueues) return refuse(sch, 3);
  if (qdr[9] != 8 || qdr[11] != 8) return refuse(sch, 4);
  const uint64_t qiba = load_be<uint64_t>(&qdr[48]);
  if (!address_ok(qiba, 256)) return refuse(sch, 5);
  std::array<Queue, 2 * kMaxQueues> queues{};
  for (unsigned i = 0; i < unsigned{iqd} + oqd; ++i) {
    const uint8_t* descriptor = &qdr[64 + 32 * i];
    // Descriptors are packed with inputs first, but outputs start at slot kMaxQueues whatever the
    // number of inputs. With one input and two outputs, descriptors 0, 1 and 2 go to slots 0, 4
    // and 5.
    Queue& queue = queues[i < iqd ? i : kMaxQueues + (i - iqd)];
    queue.sliba = load_be<uint64_t>(descriptor);
    queue.sla = load_be<uint64_t>(descriptor + 8);
    queue.slsba = load_be<uint64_t>(descriptor + 16);
    if (!address_ok(queue.sliba, 2048) || !address_ok(queue.sla, 1024) ||
        !address_ok(queue.slsba, 256)) {
      return refuse(sch, 5);
    }
  }
  set_state(sch, State::kEstablished);
  iqd_ = iqd;
  oqd_ = oqd;
  qiba_ = qiba;
  queues_ = queues;
  sch.schib.scsw.count = sch.cds.residual();
  trace("css_qdio_established", fmt::format("sch {:04x} iqd {} oqd {}", sch.schid(), iqd, oqd));
  return 0;
}

int QdioQueues::activate(Subchannel& sch, const Ccw1& ccw) {
  if (state_ != State::kEstablished) {
    trace("css_qdio_activate_refused",
          fmt::format("sch {:04x} state {}", sch.schid(), static_cast<uint32_t>(state_)));
    sch.sense_data.fill(0);
    sch.sense_data[0] = 0x80;
    set_unit_check(sch);
    return -EIO;
  }
  if (ccw.cda != 0) return -EINVAL;
  // Each activation starts every queue at buffer 0, wherever an earlier one stopped.
  for (Queue& queue : queues_) queue.cursor = 0;
  siga_pending_ = 0;
  siga_scheduled_ = false;
  set_state(sch, State::kActive);
  trace("css_qdio_activated", fmt::format("sch {:04x}", sch.schid()));
  // The program stays suspended while the queues are active; PCIs are its intermediate status.
  return -EINPROGRESS;
}

// Returns the condition code for the guest: 0 when at least one queue was accepted, 3 when nothing
// was.
unsigned QdioQueues::signal(Subchannel& sch, uint64_t& gr0, uint64_t gr2, uint64_t) {
  const uint8_t function = gr0 & 0xFF;
  const uint32_t mask = static_cast<uint32_t>(gr2);
  const auto refused = [&] {
    trace("css_siga_refused", fmt::format("sch {:04x} fc {:02x} mask {:08x} cc 3", sch.schid(),
                                          function, mask));
    return 3u;
  };
  // Bits 0x70 of the function code are ignored, so 0x10 passes while 0x01 and 0x80 are refused.
  // The test of oqd_ also protects the shift below, since a count of zero would shift a 32-bit
  // value by 32, which is undefined.
  if ((function & 0x8F) != 0 || state_ != State::kActive || oqd_ < 1 || oqd_ > kMaxQueues) {
    return refused();
  }
  // Output queue 0 is the leftmost bit. Two queues give the valid mask 0xC0000000, so 0xE0000000
  // is trimmed to it and 0x20000000 alone leaves nothing.
  const uint32_t accepted = mask & (0xFFFFFFFFU << (32 - oqd_));
  if (accepted == 0) return refused();
  siga_pending_ |= accepted;
  siga_scheduled_ = true;
  if (sch.qdio_service) sch.qdio_service->schedule();
  trace("css_siga_write",
        fmt::format("sch {:04x} mask {:08x} accepted {:08x}", sch.schid(), mask, accepted));
  return 0;
}

// Writes four bytes and leaves the rest of the descriptor as the caller prepared it. The counts
// are zero until establish() succeeds.
void QdioQueues::store_ssqd(const Subchannel&, uint8_t* descriptor) const {
  descriptor[0] = 0xC0;
  descriptor[6] = 0x20;
  descriptor[9] = iqd_;
  descriptor[11] = oqd_;
}

// The bits are cleared in any state but returned only while active, so a callback that runs after
// the queues stopped gets 0.
uint32_t QdioQueues::take_pending() {
  const uint32_t pending = state_ == State::kActive ? siga_pending_ : 0;
  siga_pending_ = 0;
  siga_scheduled_ = false;
  return pending;
}

// Adds to the pending bits instead of replacing them, so signals that arrived during processing
// are kept. An empty mask returns early to avoid scheduling a callback with no work.
void QdioQueues::rearm(Subchannel& sch, uint32_t mask) {
  if (state_ != State::kActive || mask == 0) return;
  siga_pending_ |= mask;
  siga_scheduled_ = true;
  if (sch.qdio_service) sch.qdio_service->schedule();
}

bool QdioQueues::process_output(Subchannel& sch, uint32_t mask, unsigned budget) {
  if (state_ != State::kActive || oqd_ == 0) return false;
  bool more = false;
  unsigned processed = 0;
  for (unsigned n = 0; n < oqd_; ++n) {
    if ((mask & (0x80000000U >> n)) == 0) continue;
    if (processed >= budget) {
      more = true;
      break;
    }
    const unsigned left = budget - processed;
    // Divides the remaining budget among this queue and those after it, counting queues outside
    // the mask too. With budget 64 and two queues the first may take 32; if it takes 10, the
    // second may take 54. When less than one buffer per queue remains, the share is 1, so the
    // queue still advances.
    const unsigned share = left < oqd_ - n ? 1 : left / (oqd_ - n);
    const unsigned done = process_queue(sch, queues_[kMaxQueues + n], share);
    processed += done;
    // A queue that used its whole share stopped at the limit and not for lack of primed buffers.
    // This reports possible work even if that buffer happened to be the last.
    if (done == share) more = true;
  }
  if (processed > 0) raise_pci(sch);
  return more;
}

// Takes buffers in ring order until one is not primed or the share is used up. A malformed buffer
// counts too and is marked in error, so it cannot hold up those behind it.
unsigned QdioQueues::process_queue(Subchannel& sch, Queue& queue, unsigned share) {
  GuestMemory& guest = memory(sch);
  unsigned counted = 0;
  std::vector<Sbale> entries;
  while (counted < share) {
    const uint64_t state_at = queue.slsba + queue.cursor;
    if (!guest.contains(state_at, 1) || guest.data()[state_at] != kOutputPrimed) break;
    const unsigned buffer = queue.cursor;
    ++counted;
    queue.cursor = (queue.cursor + 1) % kBuffers;
    uint64_t sbal = 0;
    uint64_t total = 0;
    bool ok = read_sbal(guest, queue.sla, buffer, sbal, entries, total);
    if (ok && total > 0) {
      std::vector<std::span<const uint8_t>> pieces;
      for (const Sbale& entry : entries) {
        if (entry.length == 0) continue;
        if (!guest.contains(entry.address, entry.length)) {
          ok = false;
          break;
        }
        pieces.emplace_back(guest.data() + entry.address, entry.length);
      }
      // The pieces point straight into guest storage, so the output call must come before the
      // state byte changes: after that the guest may reuse the buffer. One entry outside storage
      // fails the whole buffer, and output then sees none of it.
      if (ok && output) output(pieces);
    }
    guest.data()[state_at] = ok ? kOutputEmpty : kOutputError;
  }
  return counted;
}

// A unit goes into a single buffer and is not spread over several. False has two meanings for the
// queue: with no empty buffer the cursor stays, while a malformed or too small buffer is marked in
// error and passed over.
bool QdioQueues::receive(Subchannel& sch, unsigned q, std::span<const uint8_t> unit) {
  if (unit.empty() || unit.size() > kLargestBuffer || state_ != State::kActive || q >= iqd_) {
    return false;
  }
  GuestMemory& guest = memory(sch);
  Queue& queue = queues_[q];
  const unsigned buffer = queue.cursor;
  const uint64_t state_at = queue.slsba + buffer;
  if (!guest.contains(state_at, 1) || guest.data()[state_at] != kInputEmpty) {
    trace("css_qdio_rx_no_buffer", fmt::format("sch {:04x} q {} buffer {}", sch.schid(), q, buffer));
    return false;
  }
  uint64_t sbal = 0;
  uint64_t total = 0;
  std::vector<Sbale> entries;
  bool ok = read_sbal(guest, queue.sla, buffer, sbal, entries, total) && total >= unit.size();
  if (ok) {
    size_t done = 0;
    for (size_t i = 0; i < entries.size() && done < unit.size(); ++i) {
      const Sbale& entry = entries[i];
      if (entry.length == 0) continue;
      const size_t part = std::min<size_t>(entry.length, unit.size() - done);
      if (!guest.contains(entry.address, part)) {
        ok = false;
        break;
      }
      std::memcpy(guest.data() + entry.address, unit.data() + done, part);
      done += part;
      uint8_t* stored = guest.data() + sbal + 16 * i;
      // Rewrites the guest's entry to describe what was stored, and moves the last-entry flag to
      // where the unit ends. A unit of 100 bytes in two 64-byte entries leaves lengths 64 and 36,
      // with the flag on the second only.
      stored[0] = done == unit.size() ? (stored[0] | kLastEntry) : (stored[0] & ~kLastEntry);
      store_be<uint32_t>(stored + 4, static_cast<uint32_t>(part));
    }
  }
  queue.cursor = (queue.cursor + 1) % kBuffers;
  // Written after the data and entry lengths, because this byte tells the guest that the buffer is
  // ready to read.
  guest.data()[state_at] = ok ? kInputPrimed : kInputError;
  if (ok) {
    trace("css_qdio_rx_delivered", fmt::format("sch {:04x} q {} buffer {} length {}", sch.schid(),
                                               q, buffer, unit.size()));
  }
  return ok;
}

// process_output() calls this once per pass, but receive() does not, so a caller that delivers
// input raises the interruption itself. Old status bits are replaced and not added to, which
// leaves intermediate status without an ending status; the other control bits stay.
void QdioQueues::raise_pci(Subchannel& sch) {
  if (state_ != State::kActive) return;
  Scsw& scsw = sch.schib.scsw;
  scsw.cstat |= kSubchannelPci;
  scsw.ctrl = (scsw.ctrl & ~kStatusMask) | kIntermediateStatus | kStatusPending;
  ++pci_count_;
  trace("css_qdio_pci_raised", fmt::format("sch {:04x} count {}", sch.schid(), pci_count_));
  sch.css().post_io_interrupt(sch);
}

}  // namespace tormel::engine::s390x
