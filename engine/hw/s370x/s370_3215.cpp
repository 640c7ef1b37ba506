/*
 * Turns keystrokes into EBCDIC records for the guest and guest writes into printable text. Keys
 * pass through `press`, which edits `line_` and collects the echo; `enter_line` then makes the
 * line a record and either completes a waiting read or posts attention. A read that finds no
 * record stays pending until that happens.
 */
#include "engine/hw/s370x/s370_3215.h"

#include <utility>

#include "engine/hw/s370x/ebcdic.h"

namespace tormel::engine::s370x {
namespace {

constexpr size_t kLineLength = 256;
constexpr char kDelete = 0x7F;

constexpr uint8_t kWrite = 0x01;
constexpr uint8_t kWriteWithCarriageReturn = 0x09;
constexpr uint8_t kReadInquiry = 0x0A;
constexpr uint8_t kAudibleAlarm = 0x0B;

constexpr uint8_t kIdentity[] = {0xFF, 0x32, 0x15, 0x00, 0x32, 0x15, 0x00};

}  // namespace

const TypeInfo S370Console3215::kType{
    .name = "s370-3215",
    .parent = &S370CharacterDevice::kType,
    .class_init =
        [](ObjectClass& klass) { klass.description = "System/370 3215 console printer-keyboard"; },
    .instance_init = &instance_of<S370Console3215>};

bool S370Console3215::realize(EngineError& error) {
  if (!S370CharacterDevice::realize(error)) return false;
  // The echo of what arrived together goes out together: a paste echoed a byte per write would
  // reach each viewer as thousands of tiny pieces.
  chardev_.set_handlers([this](std::string_view keys) {
    for (const char key : keys) press(key);
    flush_echo();
  });
  return true;
}

// The line being typed and a record not yet read both survive a halt.
void S370Console3215::halt() {
  after_carriage_return_ = false;
  clear_sense();
}

// Output that nobody is there to see is no error.
int S370Console3215::run_command(uint8_t command, S370ChannelProgram& program) {
  switch (command) {
    case kWrite:
      chardev_.write_all(fetch_text(program, kLineLength));
      return kDeviceEnd;
    case kWriteWithCarriageReturn:
      chardev_.write_all(fetch_text(program, kLineLength) + "\r\n");
      return kDeviceEnd;
    case kReadInquiry:
      return read_inquiry(program);
    case kAudibleAlarm:
      chardev_.write_all("\a");
      return kDeviceEnd;
    case kCommandSenseId:
      program.write_storage(kIdentity);
      return kDeviceEnd;
    case kCommandNoOperation:
      return kDeviceEnd;
    default:
      return unit_check(kSenseCommandReject);
  }
}

int S370Console3215::read_inquiry(S370ChannelProgram& program) {
  if (!record_) return kPending;
  // Emptying `record_` lets each line be read once. An empty line is still a record, of length
  // zero, and ends the read.
  program.write_storage(*std::exchange(record_, std::nullopt));
  return kDeviceEnd;
}

void S370Console3215::press(char key) {
  if (key == '\r' || key == '\n') {
    // In "\r\n" the '\r' enters the line and sets the flag; the '\n' finds it set, clears it and
    // is swallowed. A second '\n' would enter an empty line.
    const bool ends_pair = std::exchange(after_carriage_return_, key == '\r') && key == '\n';
    if (!ends_pair) enter_line();
  } else if (key == '\b' || key == kDelete) {
    after_carriage_return_ = false;
    if (line_.empty()) return;
    line_.pop_back();
    // Steps back, blanks the character and steps back again.
    echo_ += "\b \b";
  } else if (static_cast<uint8_t>(key) >= ' ' && line_.size() < kLineLength) {
    after_carriage_return_ = false;
    line_ += key;
    echo_ += key;
  }
}

void S370Console3215::flush_echo() {
  if (!echo_.empty()) chardev_.write_all(std::exchange(echo_, {}));
}

void S370Console3215::enter_line() {
  echo_ += "\r\n";
  // Replaces a record that the guest has not read: the newest line wins.
  record_ = to_ebcdic(std::exchange(line_, {}));
  if (S370ChannelProgram* program = active_program()) {
    // The channel program may go on to write the guest's answer at once: the echo goes first.
    flush_echo();
    complete(read_inquiry(*program));
  } else {
    post_status(kAttention);
  }
}

}  // namespace tormel::engine::s370x
