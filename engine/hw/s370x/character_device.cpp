/*
 * Runs the commands of a device that talks through a character device, and settles when their
 * ending status goes out. `exec` answers SENSE itself and leaves other commands to the subclass's
 * `run_command`. If output is still backlogged afterwards, the status is parked in `held_status_`
 * and the channel is told to wait; the drain handler set in `realize` then hands it over through
 * `complete`.
 */
#include "engine/hw/s370x/character_device.h"

#include <utility>

#include "engine/hw/s370x/ebcdic.h"
#include "pkg/base/text.h"

namespace tormel::engine::s370x {

const TypeInfo S370CharacterDevice::kType{
    .name = "s370-character-device", .parent = &S370Device::kType, .class_init = &class_init};

void S370CharacterDevice::class_init(ObjectClass& klass) {
  klass.add_field("chardev", &S370CharacterDevice::chardev_);
}

bool S370CharacterDevice::realize(EngineError& error) {
  if (!S370Device::realize(error)) return false;
  chardev_.set_drain_handler([this] { release_held_status(); });
  return true;
}

int S370CharacterDevice::exec(uint8_t command, S370ChannelProgram& program) {
  // A program that the guest took away may have left its hold behind.
  held_status_.reset();
  // Taken out before the command runs, so that a `unit_check` made during it survives. After a
  // rejected command the first SENSE stores 80 and a second one stores `idle_sense()`.
  const uint8_t recorded = std::exchange(sense_, 0);
  int status = kDeviceEnd;
  if (command != kCommandSense) {
    status = run_command(command, program);
  } else {
    const uint8_t sense[] = {recorded != 0 ? recorded : idle_sense()};
    program.write_storage(sense);
  }
  // A command that is already pending has no status to hold: it ends by its own call of
  // `complete`.
  if (status == kPending || !chardev_.backlogged()) return status;
  held_status_ = status;
  return kPending;
}

void S370CharacterDevice::release_held_status() {
  // Only the program that the hold belongs to can be active: any other would have run `exec`.
  if (const std::optional<int> status = std::exchange(held_status_, std::nullopt)) {
    complete(*status);
  }
}

uint8_t S370CharacterDevice::unit_check(uint8_t sense) {
  sense_ = sense;
  return kUnitCheck | kDeviceEnd;
}

std::string S370CharacterDevice::fetch_text(S370ChannelProgram& program, size_t columns) {
  std::vector<uint8_t> data(columns);
  data.resize(program.read_up_to(data));
  return to_printable_text(data);
}

std::string S370CharacterDevice::fetch_line(S370ChannelProgram& program, size_t columns) {
  return std::string(TrimRight(fetch_text(program, columns), " "));
}

uint8_t S370CharacterDevice::put_out(std::string_view text) {
  const bool lost = chardev_.chardev() != nullptr && !chardev_.write_all(text);
  return lost ? unit_check(kSenseEquipmentCheck) : kDeviceEnd;
}

}  // namespace tormel::engine::s370x
