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

int S370CharacterDevice::exec(uint8_t command, S370ChannelProgram& program) {
  const uint8_t recorded = std::exchange(sense_, 0);
  if (command != kCommandSense) return run_command(command, program);
  const uint8_t sense[] = {recorded != 0 ? recorded : idle_sense()};
  program.write_storage(sense);
  return kDeviceEnd;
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
