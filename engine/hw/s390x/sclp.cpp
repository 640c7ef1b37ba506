#include "engine/hw/s390x/sclp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "engine/hw/s390x/ipl.h"
#include "engine/platform/byte_order.h"
#include "engine/platform/ebcdic.h"
#include "engine/platform/error.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint16_t kProgramAddressing = 0x0005;
constexpr uint16_t kProgramSpecification = 0x0006;

constexpr size_t kHeaderSize = 8;
constexpr size_t kEventHeaderSize = 6;
constexpr uint64_t kPageSize = 4096;
constexpr uint8_t kEventProcessed = 0x80;
constexpr size_t kLongestMaskLength = 8;

// Read SCP info.
constexpr size_t kInfoIncrements = 8;
constexpr size_t kInfoIncrementSize = 10;
constexpr size_t kInfoCpuCount = 16;
constexpr size_t kInfoCpuOffset = 18;
constexpr size_t kInfoLoadparm = 24;
constexpr size_t kInfoFacilities = 48;
constexpr size_t kInfoIncrementSize2 = 100;
constexpr size_t kInfoIncrements2 = 104;
constexpr size_t kInfoHighestCpu = 120;
constexpr size_t kInfoCpus = 128;
constexpr size_t kCpuEntrySize = 16;
constexpr size_t kCpuEntryType = 14;  // 0: a central processor

// The commands beyond the basic ones that the guest may use: read CPU info alone. Neither
// processors, storage nor channel paths can be configured on or off here.
constexpr uint64_t kFacilityCpuInfo = 0x0800000000000000;
constexpr uint64_t kFacilities = kFacilityCpuInfo;

// Read CPU info.
constexpr size_t kCpuInfoEntries = 16;

// The events the service processor takes from the guest and the ones it gives.
constexpr uint64_t kAccepted = event_mask_bit(kEventMessage) | event_mask_bit(kEventVt220);
constexpr uint64_t kOffered = event_mask_bit(kEventOperatorCommand) |
                              event_mask_bit(kEventVt220) | event_mask_bit(kEventSignalQuiesce);

// Message data blocks: the objects in them, and the header before the first.
constexpr size_t kMdbHeaderSize = 12;
constexpr uint16_t kMessageTextObject = 0x0004;
constexpr size_t kMessageTextHeaderSize = 10;

// Operator commands arrive as a text command inside nested general data stream vectors.
constexpr uint16_t kGdsMessageUnit = 0x1310;
constexpr uint16_t kGdsControlPointUnit = 0x1212;
constexpr uint16_t kGdsTextCommand = 0x1320;
constexpr uint8_t kKeySelfDefiningText = 0x31;
constexpr uint8_t kKeyText = 0x30;
constexpr size_t kLongestCommandText = 240;

constexpr uint16_t kQuiesceTimeoutSeconds = 0;

// The first byte of a terminal input event: the session goes on and data follows. (Others tell
// of a session that started or ended.)
constexpr uint8_t kVt220SessionData = 0x00;

// Terminal input, and operator commands, that the guest does not read are dropped beyond this.
constexpr size_t kMostUnreadInput = 64 << 10;
// Input typed for a console the guest does not listen on yet is dropped beyond this: enough for
// what anyone types ahead while a system comes up.
constexpr size_t kMostHeldInput = 4 << 10;

// Storage is reported in increments of a power of two mebibytes, as few as fit in 16 bits.
constexpr uint64_t kMiB = 1 << 20;

// Outside a hypervisor the guest writes and reads its line-mode console in code page 500: code page
// 037 with seven characters elsewhere. Brackets and the rest must survive, or every kernel message
// reads wrong. Only printable ASCII passes; the rest shows as '?'.
constexpr std::array<uint8_t, 256> kEbcdic500ToLatin1 = [] {
  std::array<uint8_t, 256> table = ebcdic037_to_ascii;
  table[0x4A] = '[';
  table[0x4F] = '!';
  table[0x5A] = ']';
  table[0x5F] = '^';
  table[0xB0] = 0xA2;
  table[0xBA] = 0xAC;
  table[0xBB] = '|';
  return table;
}();

constexpr bool printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

const std::array<char, 256>& ebcdic_to_ascii() {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> made{};
    for (size_t code = 0; code < made.size(); ++code) {
      const uint8_t latin1 = kEbcdic500ToLatin1[code];
      made[code] = printable(latin1) ? static_cast<char>(latin1) : '?';
    }
    return made;
  }();
  return table;
}

uint8_t ascii_to_ebcdic500(char c) {
  static const std::array<uint8_t, 128> table = [] {
    std::array<uint8_t, 128> made{};
    made.fill(0x40);  // a blank
    for (size_t code = 0; code < kEbcdic500ToLatin1.size(); ++code) {
      if (printable(kEbcdic500ToLatin1[code])) made[kEbcdic500ToLatin1[code]] = code;
    }
    return made;
  }();
  const auto ascii = static_cast<uint8_t>(c);
  return ascii < table.size() ? table[ascii] : 0x40;
}

// Keeps what fits of `bytes` in `held`, and says once when some of it does not.
void hold(std::string& held, bool& full, std::string_view console, std::string_view bytes) {
  const size_t room = kMostHeldInput - std::min(kMostHeldInput, held.size());
  held += bytes.substr(0, room);
  if (bytes.size() > room && !full) {
    full = true;
    warn_report(fmt::format("{} console: the guest does not take input yet; {} bytes typed ahead "
                            "are kept and more is dropped",
                            console, kMostHeldInput));
  }
}

uint64_t read_mask(const uint8_t* at, size_t length) {
  uint64_t mask = 0;
  for (size_t i = 0; i < length; ++i) mask |= uint64_t{at[i]} << (56 - 8 * i);
  return mask;
}

void write_mask(uint8_t* at, size_t length, uint64_t mask) {
  for (size_t i = 0; i < length; ++i) at[i] = static_cast<uint8_t>(mask >> (56 - 8 * i));
}

void append_be16(std::string& to, size_t value) {
  to += static_cast<char>(value >> 8);
  to += static_cast<char>(value);
}

// A general data stream vector: its length and identifier before the contents.
std::string gds_vector(uint16_t id, const std::string& contents) {
  std::string vector;
  append_be16(vector, contents.size() + 4);
  append_be16(vector, id);
  return vector + contents;
}

std::string subvector(uint8_t key, const std::string& contents) {
  std::string vector;
  vector += static_cast<char>(contents.size() + 2);
  vector += static_cast<char>(key);
  return vector + contents;
}

std::string operator_command(std::string_view line) {
  std::string text;
  for (const char c : line.substr(0, kLongestCommandText)) text += static_cast<char>(ascii_to_ebcdic500(c));
  return gds_vector(
      kGdsMessageUnit,
      gds_vector(kGdsControlPointUnit,
                 gds_vector(kGdsTextCommand,
                            subvector(kKeySelfDefiningText, subvector(kKeyText, text)))));
}

}  // namespace

IoResult Sclp::service_call(uint64_t sccb, uint32_t command) {
  if ((sccb & 7) != 0 || (sccb & ~uint64_t{0x1FFF}) == 0) {
    return program_interruption(kProgramSpecification);
  }
  if (!ram_.contains(sccb, kHeaderSize)) return program_interruption(kProgramAddressing);
  if (completion_pending_) return cc(2);
  const uint16_t length = load_be<uint16_t>(at(sccb));
  if (length < kHeaderSize) return program_interruption(kProgramSpecification);
  if (!ram_.contains(sccb, length)) return program_interruption(kProgramAddressing);

  uint16_t response = kSclpInvalidCommand;
  if ((sccb % kPageSize) + length > kPageSize) {
    response = kSclpBoundaryViolation;
  } else if (command == kSclpReadScpInfo || command == kSclpReadScpInfoForced) {
    response = read_scp_info(sccb, length);
  } else if (command == kSclpReadCpuInfo) {
    response = read_cpu_info(sccb, length);
  } else if (command == kSclpWriteEventMask) {
    response = write_event_mask(sccb, length);
  } else if (command == kSclpWriteEventData) {
    response = write_event_data(sccb, length);
  } else if (command == kSclpReadEventData) {
    response = read_event_data(sccb, length);
  }
  store_be<uint16_t>(at(sccb + 6), response);
  completion_pending_ = true;
  raise(static_cast<uint32_t>(sccb) | (events_for_guest() ? kServiceSignalEventPending : 0));
  return cc(0);
}

std::optional<uint32_t> Sclp::take_service_signal() {
  std::optional<uint32_t> taken = signal_;
  signal_.reset();
  signal_pending_ = false;
  completion_pending_ = false;
  return taken;
}

void Sclp::raise(uint32_t parameter) {
  signal_ = signal_.value_or(0) | parameter;
  signal_pending_ = true;
  if (on_service_signal) on_service_signal();
}

uint16_t Sclp::read_scp_info(uint64_t sccb, uint16_t length) {
  if (length < kInfoCpus + kCpuEntrySize * info_.cpus) return kSclpInsufficientLength;
  uint8_t* block = at(sccb);
  std::memset(block + kHeaderSize, 0, length - kHeaderSize);
  uint64_t increment = 1;
  while ((info_.ram_size / kMiB) / increment > 0xFFFF) increment *= 2;
  const uint64_t increments = info_.ram_size / kMiB / increment;
  store_be<uint16_t>(block + kInfoIncrements, static_cast<uint16_t>(increments));
  block[kInfoIncrementSize] = static_cast<uint8_t>(increment <= 0x80 ? increment : 0);
  store_be<uint32_t>(block + kInfoIncrementSize2, static_cast<uint32_t>(increment));
  store_be<uint64_t>(block + kInfoIncrements2, increments);
  store_be<uint16_t>(block + kInfoCpuCount, static_cast<uint16_t>(info_.cpus));
  store_be<uint16_t>(block + kInfoCpuOffset, kInfoCpus);
  store_be<uint64_t>(block + kInfoFacilities, kFacilities);
  store_be<uint16_t>(block + kInfoHighestCpu, static_cast<uint16_t>(info_.cpus - 1));
  for (size_t i = 0; i < 8; ++i) {
    block[kInfoLoadparm + i] = ascii_to_ebcdic(i < info_.loadparm.size() ? info_.loadparm[i] : ' ');
  }
  for (uint32_t cpu = 0; cpu < info_.cpus; ++cpu) {
    uint8_t* entry = block + kInfoCpus + kCpuEntrySize * cpu;
    entry[0] = static_cast<uint8_t>(cpu);
    entry[kCpuEntryType] = 0;
  }
  return kSclpNormalReadCompletion;
}

uint16_t Sclp::read_cpu_info(uint64_t sccb, uint16_t length) {
  if (length < kCpuInfoEntries + kCpuEntrySize * info_.cpus) return kSclpInsufficientLength;
  uint8_t* block = at(sccb);
  std::memset(block + kHeaderSize, 0, length - kHeaderSize);
  store_be<uint16_t>(block + 8, static_cast<uint16_t>(info_.cpus));
  store_be<uint16_t>(block + 10, kCpuInfoEntries);
  store_be<uint16_t>(block + 12, 0);  // none in standby
  store_be<uint16_t>(block + 14, static_cast<uint16_t>(kCpuInfoEntries + kCpuEntrySize * info_.cpus));
  for (uint32_t cpu = 0; cpu < info_.cpus; ++cpu) {
    block[kCpuInfoEntries + kCpuEntrySize * cpu] = static_cast<uint8_t>(cpu);
  }
  return kSclpNormalReadCompletion;
}

// Masks: the guest's receive and send masks, then the service processor's, each `mask_length`.
uint16_t Sclp::write_event_mask(uint64_t sccb, uint16_t length) {
  uint8_t* block = at(sccb);
  if (length < 12) return kSclpInsufficientLength;
  const uint16_t mask_length = load_be<uint16_t>(block + 10);
  if (mask_length == 0 || mask_length > kLongestMaskLength) return kSclpInvalidMaskLength;
  if (length < 12 + 4 * mask_length) return kSclpInsufficientLength;
  guest_receive_ = read_mask(block + 12, mask_length);
  guest_send_ = read_mask(block + 12 + mask_length, mask_length);
  write_mask(block + 12 + 2 * mask_length, mask_length, kAccepted);
  write_mask(block + 12 + 3 * mask_length, mask_length, kOffered);
  release_held_input();
  // Events that waited for the guest to ask may now be read.
  if (events_for_guest()) raise(kServiceSignalEventPending);
  return kSclpNormalCompletion;
}

uint16_t Sclp::write_event_data(uint64_t sccb, uint16_t length) {
  uint8_t* block = at(sccb);
  if (length < kHeaderSize + kEventHeaderSize) return kSclpEventBufferSyntaxError;
  for (size_t offset = kHeaderSize; offset < length;) {
    uint8_t* buffer = block + offset;
    const uint16_t size = length - offset >= 2 ? load_be<uint16_t>(buffer) : 0;
    if (size < kEventHeaderSize || size > length - offset) return kSclpEventBufferSyntaxError;
    const uint8_t type = buffer[2];
    if (type == 0 || type > 64 || (kAccepted & event_mask_bit(type)) == 0) {
      return kSclpInvalidFunction;
    }
    if (type == kEventVt220) {
      if (console_ != nullptr) {
        console_->write_all({reinterpret_cast<const char*>(buffer + kEventHeaderSize),
                             size - kEventHeaderSize});
      }
    } else {
      write_message(buffer + kEventHeaderSize, size - kEventHeaderSize);
    }
    buffer[3] |= kEventProcessed;
    offset += size;
  }
  return kSclpNormalCompletion;
}

// A message data block: a header, then objects of which each message text is one line of output.
void Sclp::write_message(const uint8_t* block, size_t length) {
  if (length < kMdbHeaderSize) return;
  length = std::min<size_t>(length, load_be<uint16_t>(block));
  std::string text;
  for (size_t offset = kMdbHeaderSize; offset + 4 <= length;) {
    const uint16_t size = load_be<uint16_t>(block + offset);
    if (size < 4 || size > length - offset) break;
    if (load_be<uint16_t>(block + offset + 2) == kMessageTextObject &&
        size >= kMessageTextHeaderSize) {
      for (size_t i = kMessageTextHeaderSize; i < size; ++i) {
        text += ebcdic_to_ascii()[block[offset + i]];
      }
      text += '\n';
    }
    offset += size;
  }
  if (console_ != nullptr && !text.empty()) console_->write_all(text);
}

uint16_t Sclp::read_event_data(uint64_t sccb, uint16_t length) {
  uint8_t* block = at(sccb);
  size_t offset = kHeaderSize;
  bool stored = false;
  bool too_small = false;
  for (auto event = events_.begin(); event != events_.end();) {
    if ((guest_receive_ & event_mask_bit(event->type)) == 0) {
      ++event;
      continue;
    }
    const size_t room = length - offset;
    // Terminal input follows a byte that tells the guest's driver it is session data; without
    // it the driver takes the first typed byte for the session's state and drops the rest.
    const bool terminal = event->type == kEventVt220;
    const size_t header = kEventHeaderSize + (terminal ? 1 : 0);
    size_t taken = event->data.size();
    if (header + taken > room) {
      // Terminal input may be split; other events go whole or wait.
      if (!terminal || room <= header) {
        too_small = !stored;
        break;
      }
      taken = room - header;
    }
    uint8_t* buffer = block + offset;
    store_be<uint16_t>(buffer, static_cast<uint16_t>(header + taken));
    buffer[2] = event->type;
    buffer[3] = 0;
    store_be<uint16_t>(buffer + 4, 0);
    if (terminal) buffer[kEventHeaderSize] = kVt220SessionData;
    std::memcpy(buffer + header, event->data.data(), taken);
    offset += header + taken;
    stored = true;
    if (terminal) unread_full_ = false;
    if (taken < event->data.size()) {
      event->data.erase(0, taken);
      break;
    }
    if (event->type == kEventOperatorCommand) {
      unread_commands_ -= std::min(unread_commands_, kEventHeaderSize + event->data.size());
      commands_full_ = false;
    }
    event = events_.erase(event);
  }
  if (!stored) return too_small ? kSclpInsufficientLength : kSclpNoEventBuffers;
  store_be<uint16_t>(block, static_cast<uint16_t>(offset));
  return kSclpNormalCompletion;
}

bool Sclp::events_for_guest() const {
  return std::ranges::any_of(events_, [this](const Event& event) {
    return (guest_receive_ & event_mask_bit(event.type)) != 0;
  });
}

void Sclp::post(Event event) {
  events_.push_back(std::move(event));
  if ((guest_receive_ & event_mask_bit(events_.back().type)) != 0) {
    raise(kServiceSignalEventPending);
  }
}

// The guest may listen on both consoles; each gets the input in its own form. A console it does
// not listen on yet keeps the input until it does.
void Sclp::console_input(std::string_view bytes) {
  if (bytes.empty()) return;
  if (guest_takes(kEventVt220)) {
    terminal_input(bytes);
  } else {
    hold(held_terminal_.bytes, held_terminal_.full, "terminal", bytes);
  }
  if (guest_takes(kEventOperatorCommand)) {
    command_input(bytes);
  } else {
    hold(held_commands_.bytes, held_commands_.full, "line-mode", bytes);
  }
}

void Sclp::release_held_input() {
  if (guest_takes(kEventVt220) && !held_terminal_.bytes.empty()) {
    const std::string bytes = std::exchange(held_terminal_, {}).bytes;
    terminal_input(bytes);
  }
  if (guest_takes(kEventOperatorCommand) && !held_commands_.bytes.empty()) {
    const std::string bytes = std::exchange(held_commands_, {}).bytes;
    command_input(bytes);
  }
}

void Sclp::terminal_input(std::string_view bytes) {
  if (events_.empty() || events_.back().type != kEventVt220) post({kEventVt220, {}});
  std::string& unread = events_.back().data;
  const size_t room = kMostUnreadInput - std::min(kMostUnreadInput, unread.size());
  unread += bytes.substr(0, room);
  if (bytes.size() > room && !unread_full_) {
    unread_full_ = true;
    warn_report(fmt::format("terminal console: the guest has left {} bytes of input unread; more is "
                            "dropped",
                            kMostUnreadInput));
  }
  raise(kServiceSignalEventPending);
}

// A raw terminal ends a line with a carriage return and erases with DEL or backspace; a socket
// client may send both carriage return and line feed.
void Sclp::command_input(std::string_view bytes) {
  for (const char c : bytes) {
    const bool continues_return = after_return_ && c == '\n';
    after_return_ = c == '\r';
    if (continues_return) continue;
    if (c == '\x7f' || c == '\b') {
      if (!pending_line_.empty()) pending_line_.pop_back();
    } else if (c != '\r' && c != '\n') {
      // What goes beyond the longest command is never sent; a line without an end must not grow.
      if (pending_line_.size() < kLongestCommandText) pending_line_ += c;
    } else {
      command_event(operator_command(pending_line_));
      pending_line_.clear();
    }
  }
}

// A guest that never reads its line-mode console must not let a typist grow the engine without
// bound: the oldest unread commands are kept, later ones dropped until the guest reads.
void Sclp::command_event(std::string data) {
  // Counted as the guest reads them, each with its event header.
  const size_t size = kEventHeaderSize + data.size();
  if (unread_commands_ + size > kMostUnreadInput) {
    if (!commands_full_) {
      commands_full_ = true;
      warn_report(fmt::format("line-mode console: the guest has left {} bytes of operator commands "
                              "unread; more is dropped",
                              kMostUnreadInput));
    }
    return;
  }
  unread_commands_ += size;
  post({kEventOperatorCommand, std::move(data)});
}

bool Sclp::signal_quiesce() {
  if ((guest_receive_ & event_mask_bit(kEventSignalQuiesce)) == 0) return false;
  std::string data;
  append_be16(data, kQuiesceTimeoutSeconds);
  data += '\0';  // the timeout's unit
  post({kEventSignalQuiesce, data});
  return true;
}

void Sclp::reset() {
  guest_receive_ = 0;
  guest_send_ = 0;
  events_.clear();
  unread_full_ = false;
  unread_commands_ = 0;
  commands_full_ = false;
  pending_line_.clear();
  after_return_ = false;
  signal_.reset();
  signal_pending_ = false;
  completion_pending_ = false;
}

}  // namespace tormel::engine::s390x
