#pragma once

#include <string>

#include "engine/hw/s370x/character_device.h"

namespace tormel::engine::s370x {

// A line printer that writes text: line feeds for spacing, a form feed for a new page, and a
// carriage return before a line that overprints the last.
class S370Printer : public S370CharacterDevice {
 public:
  static const TypeInfo kType;

  S370Printer() : S370CharacterDevice(kType) {}

  bool realize(EngineError& error) override;
  void halt() override;

 private:
  static void class_init(ObjectClass& klass);

  int run_command(uint8_t command, S370ChannelProgram& program) override;
  uint8_t run_control(uint8_t command, S370ChannelProgram& program);
  uint8_t print(uint8_t command, S370ChannelProgram& program);
  std::string move_carriage(uint8_t command);

  std::string model_ = "1403";
  bool no_space_pending_ = false;
};

}  // namespace tormel::engine::s370x
