/*
 * Frames outgoing 3270 records for Telnet and splits the client's bytes back into records and
 * terminal types. feed takes one byte at a time, and expecting_ says how to read the next. Data
 * goes through keep into the record or, while a subnegotiation is open, into a buffer of its own.
 */
#include "engine/hw/tn3270/tn3270_stream.h"

#include <utility>

#include "engine/platform/telnet.h"

namespace tormel::engine::tn3270 {
namespace {

// The option code and "IS".
constexpr size_t kTerminalTypeHeader = 2;

}  // namespace

std::string frame_tn3270_record(uint8_t command, std::span<const uint8_t> data) {
  std::string framed(1, command);
  // A 0xFF in the data is doubled, or the client would read it as the start of a Telnet command:
  // F1 with data 40 FF goes out as F1 40 FF FF FF EF.
  for (const uint8_t byte : data) framed.append(byte == telnet::kIac ? 2 : 1, byte);
  framed += telnet::kIac;
  framed += telnet::kEndOfRecord;
  return framed;
}

Tn3270Parser::Event Tn3270Parser::feed(uint8_t byte) {
  // Back to data by default; only a branch that needs another special byte sets it again.
  switch (std::exchange(expecting_, Expecting::kData)) {
    case Expecting::kCommand:
      return run_command(byte);
    case Expecting::kOption:
      break;
    case Expecting::kData:
      if (byte == telnet::kIac) {
        expecting_ = Expecting::kCommand;
      } else {
        keep(byte);
      }
  }
  return Event::kNone;
}

Tn3270Parser::Event Tn3270Parser::run_command(uint8_t command) {
  switch (command) {
    case telnet::kIac:
      keep(telnet::kIac);
      break;
    case telnet::kWill:
    case telnet::kWont:
    case telnet::kDo:
    case telnet::kDont:
      expecting_ = Expecting::kOption;
      break;
    case telnet::kSubnegotiation:
      in_subnegotiation_ = true;
      subnegotiation_.clear();
      break;
    case telnet::kSubnegotiationEnd:
      return end_subnegotiation();
    case telnet::kEndOfRecord:
      // The record stays in record_ until take_record; if left there, the next one would be added
      // to it.
      return Event::kRecord;
  }
  return Event::kNone;
}

Tn3270Parser::Event Tn3270Parser::end_subnegotiation() {
  const bool names_terminal = std::exchange(in_subnegotiation_, false) &&
                              subnegotiation_.size() >= kTerminalTypeHeader &&
                              subnegotiation_[0] == telnet::kOptionTerminalType &&
                              subnegotiation_[1] == telnet::kTerminalTypeIs;
  if (!names_terminal) return Event::kNone;
  // Whatever came before was not 3270 data.
  record_.clear();
  return Event::kTerminalType;
}

void Tn3270Parser::keep(uint8_t byte) {
  if (in_subnegotiation_) {
    if (subnegotiation_.size() < kLongestSubnegotiation) subnegotiation_.push_back(byte);
  } else if (record_.size() < kLongestRecord) {
    record_.push_back(byte);
  }
}

std::string Tn3270Parser::terminal_type() const {
  // Needs the two header bytes, which are sure to be there only after kTerminalType.
  return {subnegotiation_.begin() + kTerminalTypeHeader, subnegotiation_.end()};
}

std::vector<uint8_t> Tn3270Parser::take_record() { return std::exchange(record_, {}); }

}  // namespace tormel::engine::tn3270
