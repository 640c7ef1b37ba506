#include "engine/hw/s370x/s370_3270.h"

#include <array>
#include <utility>

namespace tormel::engine::s370x {
namespace {

// Channel commands.
constexpr uint8_t kWrite = 0x01;
constexpr uint8_t kReadBuffer = 0x02;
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

constexpr uint8_t kIdentity[] = {0xFF, 0x32, 0x74, 0x1D, 0x32, 0x78, 0x02};

// 0x0B, 0x1B, 0x2B, 0x3B and 0x4B prepare a real control unit for the command that follows.
bool is_select(uint8_t command) { return (command & 0x0F) == 0x0B && command <= 0x4B; }

}  // namespace

const TypeInfo S370Display3270::kType{.name = "s370-3270",
                                      .parent = &S370CharacterDevice::kType,
                                      .class_init =
                                          [](ObjectClass& klass) {
                                            klass.description =
                                                "System/370 local 3270 display (3274-1D, 3278-2)";
                                          },
                                      .instance_init = &instance_of<S370Display3270>};

bool S370Display3270::realize(EngineError& error) {
  if (!S370CharacterDevice::realize(error)) return false;
  chardev_.set_handlers([this](std::string_view bytes) { receive(bytes); },
                        [this](CharEvent event) {
                          if (event == CharEvent::kClosed) drop_terminal();
                        });
  return true;
}

int S370Display3270::run_command(uint8_t command, S370ChannelProgram& program) {
  if (command == kCommandSenseId) {
    program.write_storage(kIdentity);
    return kDeviceEnd;
  }
  if (!terminal_present_) return not_ready();
  switch (command) {
    case kWrite:
      return write(kRemoteWrite, program);
    case kEraseWrite:
      return write(kRemoteEraseWrite, program);
    case kEraseWriteAlternate:
      return write(kRemoteEraseWriteAlternate, program);
    case kEraseAllUnprotected:
      return send(kRemoteEraseAllUnprotected, {}, kDeviceEnd);
    case kWriteStructuredField:
      return extended_ ? write(kRemoteWriteStructuredField, program)
                       : unit_check(kSenseOperationCheck);
    case kReadBuffer:
      record_.reset();
      return send(kRemoteReadBuffer, {}, kPending);
    case kReadModified:
      return record_ ? store_record(program) : send(kRemoteReadModified, {}, kPending);
    default:
      return command == kCommandNoOperation || is_select(command) ? kDeviceEnd
                                                                  : unit_check(kSenseCommandReject);
  }
}

int S370Display3270::write(uint8_t remote_command, S370ChannelProgram& program) {
  std::array<uint8_t, Tn3270Parser::kLongestRecord> data;
  return send(remote_command, std::span(data).first(program.read_up_to(data)), kDeviceEnd);
}

int S370Display3270::send(uint8_t remote_command, std::span<const uint8_t> data,
                          int status_when_sent) {
  return chardev_.write_all(frame_tn3270_record(remote_command, data)) ? status_when_sent
                                                                       : not_ready();
}

uint8_t S370Display3270::store_record(S370ChannelProgram& program) {
  program.write_storage(*std::exchange(record_, std::nullopt));
  return kDeviceEnd;
}

// Unit check alone makes the guest wait for the device end of the next connection.
int S370Display3270::not_ready() {
  unit_check(kSenseInterventionRequired);
  return kUnitCheck | kExactStatus;
}

void S370Display3270::receive(std::string_view bytes) {
  for (const char byte : bytes) {
    const Tn3270Parser::Event event = parser_.feed(byte);
    if (event == Tn3270Parser::Event::kTerminalType) connect_terminal();
    if (event == Tn3270Parser::Event::kRecord) accept_record();
  }
}

void S370Display3270::connect_terminal() {
  extended_ = parser_.terminal_type().ends_with("-E");
  if (!std::exchange(terminal_present_, true)) post_status(kDeviceEnd);
}

void S370Display3270::accept_record() {
  record_ = parser_.take_record();
  if (S370ChannelProgram* program = active_program()) {
    complete(store_record(*program));
  } else {
    post_status(kAttention);
  }
}

void S370Display3270::drop_terminal() {
  terminal_present_ = false;
  parser_ = {};
  record_.reset();
  if (active_program() != nullptr) complete(unit_check(kSenseInterventionRequired));
}

}  // namespace tormel::engine::s370x
