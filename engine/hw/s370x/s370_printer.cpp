#include "engine/hw/s370x/s370_printer.h"

#include <algorithm>
#include <array>

namespace tormel::engine::s370x {
namespace {

constexpr size_t kLineLength = 256;

// A printing or spacing command: the operation in the low three bits; above them the number of
// lines to space or, with the top bit, the carriage-tape channel to skip to.
constexpr uint8_t kOperationBits = 0x07;
constexpr uint8_t kPrintThenMove = 0x01;
constexpr uint8_t kMoveAtOnce = 0x03;
constexpr uint8_t kSkipBit = 0x80;
constexpr unsigned kMostLines = 3;
constexpr unsigned kTopOfFormChannel = 1;
constexpr unsigned kLastChannel = 12;

unsigned lines_or_channel(uint8_t command) { return (command & ~kSkipBit) >> 3; }

bool names_movement(uint8_t command) {
  const unsigned amount = lines_or_channel(command);
  return amount >= 1 && amount <= ((command & kSkipBit) != 0 ? kLastChannel : kMostLines);
}

// Commands that set up a real printer and have no effect on text.
struct Control {
  uint8_t command;
  std::string_view only_model;
  bool takes_data = false;
};

constexpr Control kControls[] = {
    {kCommandNoOperation},
    {0x73},                // block data check
    {0x7B},                // allow data check
    {0xF3, "", true},      // load the character set buffer, folding
    {0xFB, "", true},      // load the character set buffer
    {0xEB, "1403"},        // gate the buffer load
    {0x23, "3211"},        // unfold
    {0x43, "3211"},        // fold
    {0x6B, "3211"},        // raise the cover
    {0x83, "3211"},        // skip to channel 0
    {0x63, "3211", true},  // load the forms control buffer
};

}  // namespace

const TypeInfo S370Printer::kType{.name = "s370-printer",
                                  .parent = &S370CharacterDevice::kType,
                                  .class_init = &class_init,
                                  .instance_init = &instance_of<S370Printer>};

void S370Printer::class_init(ObjectClass& klass) {
  klass.description = "System/370 line printer (1403, 3211)";
  klass.add_field("model", &S370Printer::model_);
}

bool S370Printer::realize(EngineError& error) {
  if (model_ != "1403" && model_ != "3211") return error.set("model must be 1403 or 3211");
  return S370CharacterDevice::realize(error);
}

void S370Printer::halt() {
  clear_sense();
  no_space_pending_ = false;
}

int S370Printer::run_command(uint8_t command, S370ChannelProgram& program) {
  if (command == kPrintThenMove) return print(command, program);
  if (names_movement(command)) {
    if ((command & kOperationBits) == kPrintThenMove) return print(command, program);
    if ((command & kOperationBits) == kMoveAtOnce) return put_out(move_carriage(command));
  }
  return run_control(command, program);
}

uint8_t S370Printer::run_control(uint8_t command, S370ChannelProgram& program) {
  const Control* control = std::ranges::find(kControls, command, &Control::command);
  if (control == std::end(kControls) ||
      (!control->only_model.empty() && control->only_model != model_)) {
    return unit_check(kSenseCommandReject);
  }
  if (control->takes_data) {
    std::array<uint8_t, kLineLength> discarded;
    program.read_up_to(discarded);
  }
  return kDeviceEnd;
}

uint8_t S370Printer::print(uint8_t command, S370ChannelProgram& program) {
  std::string text = no_space_pending_ ? "\r" : "";
  text += fetch_line(program, kLineLength);
  text += move_carriage(command);
  return put_out(text);
}

std::string S370Printer::move_carriage(uint8_t command) {
  const unsigned amount = lines_or_channel(command);
  no_space_pending_ = amount == 0;
  if ((command & kSkipBit) == 0) return std::string(amount, '\n');
  return amount == kTopOfFormChannel ? "\f" : "\n";
}

}  // namespace tormel::engine::s370x
