/*
 * Turns channel commands into TN3270 records for the client, and the client's records into data
 * for reads. A read that run ends with kAwaitRecord is finished later: receive stores the client's
 * record, announces it through events_, and deliver_record hands it over. record_ has room for one
 * record, so a newer one replaces one not yet taken.
 */
#include "engine/hw/tn3270/display.h"

#include <array>
#include <utility>

namespace tormel::engine::tn3270 {
namespace {

// Channel commands.
constexpr uint8_t kWrite = 0x01;
constexpr uint8_t kReadBuffer = 0x02;
constexpr uint8_t kNoOperation = 0x03;
constexpr uint8_t kEraseWrite = 0x05;
constexpr uint8_t kReadModified = 0x06;
constexpr uint8_t kEraseWriteAlternate = 0x0D;
constexpr uint8_t kEraseAllUnprotected = 0x0F;
constexpr uint8_t kWriteStructuredField = 0x11;

// The same commands as a remote terminal knows them.
constexpr uint8_t kRemoteWrite = 0xF1;
constexpr uint8_t kRemoteReadBuffer = 0xF2;
constexpr uint8_t kRemoteEraseWrite = 0xF5;
constexpr uint8_t kRemoteReadModified = 0xF6;
constexpr uint8_t kRemoteEraseWriteAlternate = 0x7E;
constexpr uint8_t kRemoteEraseAllUnprotected = 0x6F;
constexpr uint8_t kRemoteWriteStructuredField = 0xF3;

// 0x0B, 0x1B, 0x2B, 0x3B and 0x4B prepare a real control unit for the command that follows.
bool is_select(uint8_t command) { return (command & 0x0F) == 0x0B && command <= 0x4B; }

}  // namespace

void Display3270::attach() {
  line_.set_handlers([this](std::string_view bytes) { receive(bytes); },
                     [this](CharEvent event) {
                       if (event == CharEvent::kClosed) drop_terminal();
                     });
}

Ending Display3270::run(uint8_t command, DataArea& data) {
  // Without a client even a no-operation ends here.
  if (!terminal_present_) return Ending::kNotReady;
  switch (command) {
    case kWrite:
      return write(kRemoteWrite, data);
    case kEraseWrite:
      return write(kRemoteEraseWrite, data);
    case kEraseWriteAlternate:
      return write(kRemoteEraseWriteAlternate, data);
    case kEraseAllUnprotected:
      return send(kRemoteEraseAllUnprotected, {}, Ending::kDone);
    case kWriteStructuredField:
      return extended_ ? write(kRemoteWriteStructuredField, data) : Ending::kOperationCheck;
    case kReadBuffer:
      // An older record would otherwise be taken for the reply to this read.
      record_.reset();
      return send(kRemoteReadBuffer, {}, Ending::kAwaitRecord);
    case kReadModified:
      // A record that came before the read answers it at once, without asking the client.
      if (deliver_record(data)) return data.ok() ? Ending::kDone : Ending::kDataFault;
      return send(kRemoteReadModified, {}, Ending::kAwaitRecord);
    default:
      return command == kNoOperation || is_select(command) ? Ending::kDone
                                                           : Ending::kCommandReject;
  }
}

Ending Display3270::write(uint8_t remote_command, DataArea& data) {
  std::array<uint8_t, Tn3270Parser::kLongestRecord> bytes;
  const size_t length = data.fetch(bytes);
  // Checked before sending, so that a refused transfer leaves the client's screen as it was.
  if (!data.ok()) return Ending::kDataFault;
  return send(remote_command, std::span(bytes).first(length), Ending::kDone);
}

Ending Display3270::send(uint8_t remote_command, std::span<const uint8_t> data, Ending when_sent) {
  return line_.write_all(frame_tn3270_record(remote_command, data)) ? when_sent
                                                                    : Ending::kNotReady;
}

bool Display3270::deliver_record(DataArea& data) {
  if (!record_) return false;
  // record_ is emptied before the store, so the record is gone even if the channel refuses it.
  data.store(*std::exchange(record_, std::nullopt));
  return true;
}

void Display3270::receive(std::string_view bytes) {
  for (const char byte : bytes) {
    const Tn3270Parser::Event event = parser_.feed(byte);
    if (event == Tn3270Parser::Event::kTerminalType) connect_terminal();
    if (event == Tn3270Parser::Event::kRecord) {
      // Stored before the event, so that its handler can already call deliver_record.
      record_ = parser_.take_record();
      events_.record_arrived();
    }
  }
}

void Display3270::connect_terminal() {
  // A type ending in 3278-2-E takes structured fields, one ending in 3278-2 does not. A client
  // that names its type again updates this without a second connected event.
  extended_ = parser_.terminal_type().ends_with("-E");
  if (!std::exchange(terminal_present_, true)) events_.terminal_connected();
}

void Display3270::drop_terminal() {
  terminal_present_ = false;
  // Drops a half-received record or Telnet command, which would otherwise run into the next
  // client's first bytes.
  parser_ = {};
  record_.reset();
  events_.terminal_lost();
}

}  // namespace tormel::engine::tn3270
