/*
 * Emulates a network adapter as three subchannels with consecutive device numbers: read, write and
 * data. Control messages arrive in WRITE commands and pass through process() to idx_activate(),
 * mpc_step() or ipa(), which turn the message itself into the answer and leave it in a channel's
 * reply slot for a READ to collect. conn_state_ ties these together: the handshake steps are
 * accepted only in their order, and ipa() answers only after the last one. Frames bypass all this
 * and move between the network backend and the QDIO queues of the data subchannel.
 */
#include "engine/hw/s390x/tormel_osa.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "engine/platform/byte_order.h"
#include "engine/platform/trace.h"
#include "pkg/base/text.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint8_t kChpidType = 0x11;
constexpr uint8_t kCmdWrite = 0x01;
constexpr uint8_t kCmdRcd = 0xFA;
constexpr uint8_t kCmdEstablish = 0x1B;
constexpr uint8_t kCmdActivate = 0x1F;
// Limits one process_output() call; output_service() rearms the queues when that call returns
// true.
constexpr unsigned kOutputBudget = 64;
constexpr size_t kMaxPieces = 16;

// The values must stay consecutive, because mpc_step() moves on by adding 1: the step from
// kUlpSetUp, 6, ends in kDmActive, 7.
enum Connection : uint32_t {
  kNone = 0,
  kIdxRead = 1,
  kIdxWrite = 2,
  kCmEnabled = 3,
  kCmSetUp = 4,
  kUlpEnabled = 5,
  kUlpSetUp = 6,
  kDmActive = 7,
};

// The low byte of the device number takes the place of the string's terminating zero, so "BDN" on
// 0x0123 ends in 0x23.
std::array<uint8_t, 4> token(const char (&letters)[4], uint16_t devno) {
  return {static_cast<uint8_t>(letters[0]), static_cast<uint8_t>(letters[1]),
          static_cast<uint8_t>(letters[2]), static_cast<uint8_t>(devno & 0xFF)};
}

// Overwrites and does not grow the message: the caller must have made sure that at + bytes.size()
// lies within it.
void put(std::vector<uint8_t>& message, size_t at, std::span<const uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), message.begin() + static_cast<ptrdiff_t>(at));
}

// Shared by all adapters of the process: the first one without a configured address ends in 56,
// the next in 57.
unsigned next_default_mac = 0;

}  // namespace

// Takes six groups of two hex digits and leaves value untouched on failure, as the result is
// collected in a local first.
bool parse_value(std::string_view text, MacAddress& value, EngineError& error) {
  const std::vector<std::string_view> parts = Split(text, ':');
  MacAddress parsed;
  bool ok = parts.size() == parsed.bytes.size();
  for (size_t i = 0; ok && i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const auto [end, failure] =
        std::from_chars(part.data(), part.data() + part.size(), parsed.bytes[i], 16);
    // from_chars() accepts a lone digit and stops quietly at the first other character, so "5" is
    // caught by the size and "5g" by the end pointer.
    ok = part.size() == 2 && failure == std::errc{} && end == part.data() + part.size();
  }
  if (!ok) return error.set("'{}' is not a MAC address of the form 52:54:00:12:34:56", text);
  value = parsed;
  return true;
}

std::string format_value(const MacAddress& value) {
  const auto& b = value.bytes;
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", b[0], b[1], b[2], b[3], b[4],
                     b[5]);
}

const TypeInfo TormelOsaDevice::kType{.name = "tormel-osa",
                                      .parent = &CcwDevice::kType,
                                      .class_init = &TormelOsaDevice::class_init,
                                      .instance_init = &instance_of<TormelOsaDevice>};

void TormelOsaDevice::class_init(ObjectClass& klass) {
  klass.add_field("mac", &TormelOsaDevice::mac_, "MAC address of the adapter");
  klass.add_field("netdev", &TormelOsaDevice::netdev_, "Network backend of the frames");
  klass.add_field("port", &TormelOsaDevice::port_, "Port number of the adapter");
}

TormelOsaDevice::TormelOsaDevice() : CcwDevice(kType) {}

TormelOsaDevice::~TormelOsaDevice() { cleanup(); }

// The device's own subchannel comes first, because the other two take their numbers and channel
// path from it; the backend comes last, because it may deliver frames that need the channels and
// queues. Each failure goes through cleanup(), which undoes what was built so far.
bool TormelOsaDevice::realize(EngineError& error) {
  SenseId id{.cu_type = 0x1731, .cu_model = 0x01, .dev_type = 0x1732, .dev_model = 0x01};
  id.ciws.push_back({0x40, kCmdRcd, 0x00, 0x80});
  const auto fail = [&] {
    cleanup();
    return false;
  };
  if (!create_subchannel(id, kChpidType, error)) return fail();
  Subchannel& read = *subchannel();
  // The data channel uses the device number plus 2, and 0xFFFD + 2 is 0xFFFF, the highest there
  // is.
  if (read.devno() > 0xFFFD) {
    error.set("an OSA adapter needs three device numbers from {:04x}", read.devno());
    return fail();
  }
  channels_[kRead].sch = &read;
  const uint8_t chpid = read.schib.pmcw.chpid[0];
  ChannelSubsystem& css = read.css();
  for (unsigned c = kWrite; c <= kData; ++c) {
    SenseId channel_id = id;
    // Only the data channel announces the queue commands, in line with ccw_callback(), which
    // refuses them on the other two.
    if (c == kData) QdioQueues::fill_ciws(channel_id, 1);
    Subchannel* sch =
        css.create_subchannel(read.cssid(), read.ssid(), static_cast<uint16_t>(read.devno() + c),
                              error);
    if (sch == nullptr) return fail();
    sch->id = channel_id;
    // Commands of all three subchannels thus arrive at one ccw_callback(), where channel_of()
    // tells them apart.
    sch->device = this;
    css.build_virtual_schib(*sch, chpid, kChpidType);
    channels_[c].sch = sch;
  }
  for (unsigned c = kRead; c <= kData; ++c) {
    trace("tormel_osa_channel", fmt::format("devno {:04x} sch {:04x} data {}",
                                            channels_[c].sch->devno(), channels_[c].sch->schid(),
                                            c == kData ? 1 : 0));
    // A bottom half lets the WRITE that produced the reply finish before the suspended READ goes
    // on, instead of running one channel program inside another.
    channels_[c].resume =
        std::make_unique<BottomHalf>([this, c] { resume_read(static_cast<Channel>(c)); });
  }
  rcd_.fill(0);
  rcd_[2] = 0x17;
  rcd_[3] = 0x32;
  rcd_[4] = 0x01;
  rcd_[8] = 0xC2;
  rcd_[9] = 0xC4;
  rcd_[10] = 0xD5;
  rcd_[30] = 0x17;
  rcd_[31] = 0x31;
  const uint16_t devno = read.devno();
  idx_token_ = token("BDN", devno);
  cm_filter_token_ = token("BDF", devno);
  cm_conn_token_ = token("BDC", devno);
  ulp_filter_token_ = token("BDU", devno);
  ulp_conn_token_ = token("BEU", devno);
  queues_.output = [this](std::span<const std::span<const uint8_t>> pieces) { send_frame(pieces); };
  css.attach_qdio(*channels_[kData].sch, queues_, [this] { output_service(); });
  attached_ = true;
  rx_timer_ = std::make_unique<Timer>(Clock::kVirtual, [this] { rx_timer(); });
  // ipa() dereferences mac_ without a test, so it must hold a value from here on.
  if (!mac_) {
    MacAddress mac{{0x52, 0x54, 0x00, 0x12, 0x34, static_cast<uint8_t>(0x56 + next_default_mac++)}};
    mac_ = mac;
  }
  if (netdev_.target != nullptr && !netdev_.target->attach(*this, error)) return fail();
  trace("tormel_osa_realize", fmt::format("devno {:04x} channels 3", devno));
  return true;
}

// Runs from the destructor and after a realize() that stopped part way, so a channel may have no
// subchannel yet.
void TormelOsaDevice::cleanup() {
  if (attached_ && channels_[kData].sch != nullptr) {
    // Has to precede the loop below, which removes the data subchannel.
    channels_[kData].sch->css().detach_qdio(*channels_[kData].sch);
  }
  attached_ = false;
  rx_timer_.reset();
  for (unsigned c = kRead; c <= kData; ++c) {
    ChannelState& channel = channels_[c];
    channel.reply.clear();
    channel.resume.reset();
    // The read subchannel is the device's own and is left to destroy_subchannel().
    if (c != kRead && channel.sch != nullptr) channel.sch->css().remove_subchannel(*channel.sch);
    channel.sch = nullptr;
    channel.waiting = false;
  }
  destroy_subchannel();
  if (netdev_.target != nullptr) netdev_.target->detach(*this);
}

void TormelOsaDevice::reset() {
  for (ChannelState& channel : channels_) {
    if (channel.sch != nullptr) channel.sch->css().reset_subchannel(*channel.sch);
  }
}

std::optional<TormelOsaDevice::Channel> TormelOsaDevice::channel_of(const Subchannel& sch) const {
  for (unsigned c = kRead; c <= kData; ++c) {
    if (channels_[c].sch == &sch) return static_cast<Channel>(c);
  }
  return std::nullopt;
}

int TormelOsaDevice::ccw_callback(Subchannel& sch, const Ccw1& ccw) {
  const std::optional<Channel> c = channel_of(sch);
  if (!c) return -EINVAL;
  trace("tormel_osa_ccw", fmt::format("devno {:04x} channel {} cmd {:02x} count {}", sch.devno(),
                                      static_cast<unsigned>(*c), ccw.cmd, ccw.count));
  switch (ccw.cmd) {
    case kCmdWrite:
      return write(sch, *c, ccw);
    case kCmdRead:
      return read(sch, *c, ccw);
    case kCmdRcd: {
      if (ccw.cda == 0) return -EFAULT;
      // A count below the record's size gets just its beginning; with a larger one the rest shows
      // up as the residual count.
      const size_t length = std::min<size_t>(ccw.count, rcd_.size());
      if (const int moved = sch.cds.write({rcd_.data(), length}); moved != 0) return moved;
      sch.schib.scsw.count = sch.cds.residual();
      return 0;
    }
    case kCmdEstablish:
      if (*c != kData) return -ENOSYS;
      return queues_.establish(sch, ccw);
    case kCmdActivate:
      if (*c != kData) return -ENOSYS;
      // Frames that the backend held back while the queues were inactive are asked for once the
      // timer fires.
      arm_rx_timer();
      return queues_.activate(sch, ccw);
    default:
      trace("tormel_osa_unhandled", fmt::format("cmd {:02x}", ccw.cmd));
      return -ENOSYS;
  }
}

// The message is handled before the command ends, so a reply is already in place when the guest's
// next READ comes. A message that process() drops still ends well for the guest, which simply gets
// no reply.
int TormelOsaDevice::write(Subchannel& sch, Channel c, const Ccw1& ccw) {
  if (ccw.count == 0) return -EINVAL;
  std::vector<uint8_t> message(ccw.count);
  if (const int moved = sch.cds.read(message); moved != 0) return moved;
  sch.schib.scsw.count = sch.cds.residual();
  process(c, std::move(message));
  return 0;
}

// Without a reply the command returns -EINPROGRESS and the program stays suspended; queue_reply()
// later has resume_read() start it again, and the same READ comes through here a second time.
int TormelOsaDevice::read(Subchannel& sch, Channel c, const Ccw1& ccw) {
  ChannelState& channel = channels_[c];
  if (channel.reply.empty()) {
    channel.waiting = true;
    return -EINPROGRESS;
  }
  channel.waiting = false;
  const std::vector<uint8_t> reply = std::move(channel.reply);
  // A moved-from vector has no guaranteed content, and the test for a waiting reply relies on this
  // one being empty.
  channel.reply.clear();
  if (ccw.cda == 0) return -EFAULT;
  const size_t length = std::min<size_t>(ccw.count, reply.size());
  if (const int moved = sch.cds.write({reply.data(), length}); moved != 0) return moved;
  sch.schib.scsw.count = sch.cds.residual();
  return 0;
}

// Sorts messages by length and by offsets found inside them. 34 bytes on the read or write channel
// are an activation; anything else must lead to e, the start of the part that the handlers edit.
// What does not fit is traced and dropped without a reply.
void TormelOsaDevice::process(Channel c, std::vector<uint8_t> message) {
  const size_t length = message.size();
  if (length == 34 && c != kData) return idx_activate(c, std::move(message));
  if (length <= 11) {
    trace("tormel_osa_mpc_bad_pdu", fmt::format("length {}", length));
    return;
  }
  const size_t h = message[11];
  const bool is_ipa = length > h + 4 && message[h + 4] == 0xC1;
  // Each index is checked before it is used. With 0x10 in byte 11, the byte at 33 is read; if that
  // is 0x20, e is the byte at 16 + 32 + 7 = 55.
  const bool shaped = length > h + 17 && length > h + message[h + 17] + 7;
  const size_t e = shaped ? message[h + message[h + 17] + 7] : 0;
  if (!shaped || e == 0 || e >= length) {
    trace(is_ipa ? "tormel_osa_unhandled" : "tormel_osa_mpc_bad_pdu",
          fmt::format("length {}", length));
    return;
  }
  if (is_ipa) return ipa(std::move(message), e);
  mpc_step(std::move(message), e);
}

// process() passes exactly 34 bytes, so the fixed offsets here are in range. The answer goes out
// on the channel that asked, unlike those of the later steps, which go to the read channel.
void TormelOsaDevice::idx_activate(Channel c, std::vector<uint8_t> message) {
  const uint8_t requested = message[11] & 0x3F;
  // A request for another port is answered too, with 0x19 in byte 9, but leaves conn_state_ as it
  // is.
  if (requested == port_) {
    message[2] &= 0x3F;
    message[4] = 0;
    message[8] = (message[8] & 0xFC) | 0x02;
    message[9] = 0;
    message[11] |= 0x80;
    put(message, 12, idx_token_);
    message[16] = 0x02;
    message[17] = 0x01;
    store_be<uint32_t>(&message[18], 1);
    // The read channel sets the state whatever it was, so activating it begins the handshake anew;
    // the write channel advances only from there.
    if (c == kRead) {
      conn_state_ = kIdxRead;
    } else if (conn_state_ == kIdxRead) {
      conn_state_ = kIdxWrite;
    }
  } else {
    message[8] &= 0xFC;
    message[9] = 0x19;
  }
  queue_reply(c, std::move(message));
}

void TormelOsaDevice::mpc_step(std::vector<uint8_t> message, size_t e) {
  const size_t length = message.size();
  struct Step {
    size_t length;
    uint32_t from;
    const std::array<uint8_t, 4>* token;
    size_t at;
  };
  // The total length selects the step, which counts only in its own state. 99 bytes in kIdxWrite
  // get cm_filter_token_ at e + 0x13 and lead to kCmEnabled; the last step has no token to hand
  // out.
  const Step steps[] = {
      {99, kIdxWrite, &cm_filter_token_, 0x13},  {100, kCmEnabled, &cm_conn_token_, 0x1A},
      {107, kCmSetUp, &ulp_filter_token_, 0x13}, {108, kUlpEnabled, &ulp_conn_token_, 0x1A},
      {85, kUlpSetUp, nullptr, 0},
  };
  const Step* step = nullptr;
  for (const Step& s : steps) {
    if (s.length == length) step = &s;
  }
  if (step == nullptr || conn_state_ != step->from ||
      (step->token != nullptr && e + step->at + 4 > length)) {
    trace("tormel_osa_unhandled", fmt::format("length {} state {}", length, conn_state_));
    return;
  }
  if (step->token != nullptr) put(message, e + step->at, *step->token);
  if (length == 107) {
    // On this return neither the state nor the reply slot has changed, so the guest may send the
    // step again.
    if (message[0x50] != 0x08) {
      trace("tormel_osa_mpc_layer_refused", fmt::format("protocol {:02x}", message[0x50]));
      return;
    }
    // The last byte written below is at e + 0x2B, which takes e + 44 bytes: with e at 70 the
    // message grows from 107 to 114, with e at 60 it stays at 107.
    message.resize(std::max<size_t>(107, e + 44), 0);
    store_be<uint16_t>(&message[e + 0x17], 0x0018);
    store_be<uint16_t>(&message[e + 0x1F], 1500);
    message[e + 0x2B] = 0x03;
    trace("tormel_osa_ulp_bytes",
          fmt::format("e {} length {} difinfo 0x0018 link 3 mtu 1500", e, message.size()));
  }
  conn_state_ = step->from + 1;
  trace("tormel_osa_mpc_step", fmt::format("length {} state {}", length, conn_state_));
  queue_reply(kRead, std::move(message));
}

// The command is answered in place: its result code goes to offset 4, and a refused command is
// still answered, with code 1. Before the handshake is complete nothing is sent back.
void TormelOsaDevice::ipa(std::vector<uint8_t> message, size_t e) {
  const size_t length = message.size();
  if (length < e + 12 || conn_state_ != kDmActive) {
    trace("tormel_osa_unhandled", fmt::format("ipa length {} state {}", length, conn_state_));
    return;
  }
  // Points into the message's storage, so the message must not be resized until the reply is
  // queued.
  uint8_t* cmd = &message[e];
  uint16_t rc = 0;
  switch (cmd[0]) {
    case 0x01:
    case 0x02:
    case 0x21:
    case 0x22:
      break;
    case 0xB2:
      // Writes up to e + 23: a shorter message gets no answer bytes at all.
      if (length < e + 24) {
        rc = 1;
        break;
      }
      store_be<uint32_t>(cmd + 12, 0x400);
      store_be<uint32_t>(cmd + 16, 0x400);
      store_be<uint32_t>(cmd + 20, 0);
      break;
    case 0xB8: {
      if (length < e + 44) {
        rc = 1;
        break;
      }
      const uint32_t sub = load_be<uint32_t>(cmd + 32);
      // The length limits follow from the last field written: 52 + 4 = 56 here, and 56 + 6 = 62
      // for the MAC address in the branch below.
      if (sub == 1 && length >= e + 56) {
        store_be<uint32_t>(cmd + 44, 1);
        cmd[48] = 3;
        store_be<uint32_t>(cmd + 52, 3);
        store_be<uint16_t>(cmd + 36, 0);
      } else if (sub == 2 && length >= e + 62 && load_be<uint32_t>(cmd + 44) == 0) {
        store_be<uint32_t>(cmd + 48, 6);
        store_be<uint32_t>(cmd + 52, 1);
        std::copy(mac_->bytes.begin(), mac_->bytes.end(), cmd + 56);
        cmd[40] |= 0x80;
        store_be<uint16_t>(cmd + 36, 0);
      } else {
        // A refused subcommand is marked twice, in its own field here and in the command's result
        // code.
        store_be<uint16_t>(cmd + 36, 1);
        rc = 1;
      }
      break;
    }
    default:
      rc = 1;
  }
  store_be<uint16_t>(cmd + 4, rc);
  trace("tormel_osa_ipa", fmt::format("cmd {:02x} rc {}", message[e], rc));
  queue_reply(kRead, std::move(message));
}

// Without a waiting READ the reply just stays in the slot, and the next READ finds it at once.
void TormelOsaDevice::queue_reply(Channel c, std::vector<uint8_t> reply) {
  ChannelState& channel = channels_[c];
  channel.reply = std::move(reply);
  if (channel.waiting && channel.resume) channel.resume->schedule();
}

void TormelOsaDevice::resume_read(Channel c) {
  ChannelState& channel = channels_[c];
  if (channel.sch == nullptr || channel.reply.empty()) return;
  const uint16_t ctrl = channel.sch->schib.scsw.ctrl;
  // The program may have been halted or cleared since the bottom half was scheduled. The reply
  // then remains for a later READ.
  if ((ctrl & kStartFunction) == 0 || (ctrl & kSuspended) == 0) return;
  // The start function takes the suspension back itself and goes on from the READ.
  channel.sch->do_subchannel_work();
}

void TormelOsaDevice::output_service() {
  Subchannel* data = channels_[kData].sch;
  if (data == nullptr) return;
  const uint32_t mask = queues_.take_pending();
  if (mask == 0) return;
  // The mask was consumed by take_pending(), so it has to be handed back for the service to run
  // again.
  if (queues_.process_output(*data, mask, kOutputBudget)) queues_.rearm(*data, mask);
}

// Drops the first kHeader bytes, which may span several pieces: were the header 32 bytes, pieces
// of 20 and 100 would lose 20 and 12 and leave one of 88. Nothing is copied, so the pieces must
// stay valid during send().
void TormelOsaDevice::send_frame(std::span<const std::span<const uint8_t>> pieces) {
  std::array<std::span<const uint8_t>, kMaxPieces> frame;
  size_t count = 0;
  size_t skip = kHeader;
  for (std::span<const uint8_t> piece : pieces) {
    const size_t skipped = std::min(skip, piece.size());
    skip -= skipped;
    piece = piece.subspan(skipped);
    if (piece.empty()) continue;
    if (count == kMaxPieces) break;
    frame[count++] = piece;
  }
  if (count == 0 || netdev_.target == nullptr) return;
  netdev_.target->send({frame.data(), count});
}

bool TormelOsaDevice::can_receive() const { return queues_.state() == QdioQueues::State::kActive; }

// A result of 0 tells the backend to keep the frame for a later flush(); any other means that it
// is done with, delivered or dropped.
size_t TormelOsaDevice::receive(std::span<const uint8_t> frame) {
  // An empty frame reports 1, because its own size of 0 would have it offered again.
  if (frame.empty() || frame.size() > kMaxFrame) return std::max<size_t>(frame.size(), 1);
  Subchannel* data = channels_[kData].sch;
  if (data == nullptr) return frame.size();
  std::vector<uint8_t> unit(kHeader + frame.size(), 0);
  unit[0] = 0x02;
  unit[4] = port_;
  unit[5] = 0x20;
  // Big-endian and without the header: a frame of 1514 bytes stores 05 EA.
  store_be<uint16_t>(&unit[6], static_cast<uint16_t>(frame.size()));
  std::copy(frame.begin(), frame.end(), unit.begin() + kHeader);
  if (queues_.receive(*data, 0, unit)) {
    queues_.raise_pci(*data);
    return frame.size();
  }
  arm_rx_timer();
  return 0;
}

void TormelOsaDevice::arm_rx_timer() {
  // A timer already running keeps its deadline; otherwise a steady stream of refused frames would
  // keep pushing the retry back. There is no timer before realize() or after cleanup().
  if (rx_timer_ != nullptr && !rx_timer_->armed()) {
    rx_timer_->arm(clock_now_ns(Clock::kVirtual) + kRetryNs);
  }
}

void TormelOsaDevice::rx_timer() {
  // With inactive queues the timer is not armed again here; the next activate command does that.
  if (netdev_.target != nullptr && can_receive()) netdev_.target->flush();
}

}  // namespace tormel::engine::s390x
