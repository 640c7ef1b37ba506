/*
 * Joins a TN3270 display to the channel. `run_command` lets `display_` carry out the command on
 * the program's storage and translates its ending into a status. The display's events come back
 * through the three callbacks at the end, which complete the active program or, when none is
 * active, may post status of their own.
 */
#include "engine/hw/s370x/s370_3270.h"

namespace tormel::engine::s370x {
namespace {

// The data of the channel program that runs.
class ProgramData : public tn3270::DataArea {
 public:
  explicit ProgramData(S370ChannelProgram& program) : program_(program) {}

  size_t fetch(std::span<uint8_t> bytes) override { return program_.read_up_to(bytes); }
  void store(std::span<const uint8_t> bytes) override { program_.write_storage(bytes); }

 private:
  S370ChannelProgram& program_;
};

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
  display_.attach();
  return true;
}

int S370Display3270::run_command(uint8_t command, S370ChannelProgram& program) {
  // Answered before the display is asked, so it works with no terminal connected.
  if (command == kCommandSenseId) {
    program.write_storage(tn3270::kSenseIdBytes);
    return kDeviceEnd;
  }
  ProgramData data(program);
  switch (display_.run(command, data)) {
    case tn3270::Ending::kDone:
    case tn3270::Ending::kDataFault:  // the program has recorded its own check
      return kDeviceEnd;
    case tn3270::Ending::kAwaitRecord:
      // The command ends later, in `record_arrived` or `terminal_lost`.
      return kPending;
    case tn3270::Ending::kNotReady:
      return not_ready();
    case tn3270::Ending::kCommandReject:
      return unit_check(kSenseCommandReject);
    case tn3270::Ending::kOperationCheck:
      return unit_check(kSenseOperationCheck);
  }
  return unit_check(kSenseCommandReject);
}

// Unit check alone makes the guest wait for the device end of the next connection.
int S370Display3270::not_ready() {
  // Called only to record the sense byte. Its return value includes device end, which must not be
  // reported yet; `kExactStatus` likewise keeps the channel from adding channel end, so the guest
  // sees 02 and not 0E.
  unit_check(kSenseInterventionRequired);
  return kUnitCheck | kExactStatus;
}

// This is the device end that a guest refused by `not_ready` is waiting for.
void S370Display3270::terminal_connected() { post_status(kDeviceEnd); }

void S370Display3270::record_arrived() {
  if (S370ChannelProgram* program = active_program()) {
    ProgramData data(*program);
    // When `deliver_record` returns false, the command is not completed and goes on waiting.
    if (display_.deliver_record(data)) complete(kDeviceEnd);
  } else {
    post_status(kAttention);
  }
}

void S370Display3270::terminal_lost() {
  // Unlike in `not_ready`, device end goes along, since the command had already started. With no
  // program active nothing is posted, and the guest finds out from its next command.
  if (active_program() != nullptr) complete(unit_check(kSenseInterventionRequired));
}

}  // namespace tormel::engine::s370x
