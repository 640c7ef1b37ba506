#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/hw/s370x/character_device.h"

namespace tormel::engine::s370x {

// The console printer-keyboard: a line at a time, with its own echo and line editing.
class S370Console3215 : public S370CharacterDevice {
 public:
  static const TypeInfo kType;

  S370Console3215() : S370CharacterDevice(kType) {}

  bool realize(EngineError& error) override;
  void halt() override;

 private:
  int run_command(uint8_t command, S370ChannelProgram& program) override;
  int read_inquiry(S370ChannelProgram& program);
  void press(char key);
  void enter_line();
  void flush_echo();

  std::string line_;                            // being typed
  std::string echo_;                            // of the keys being handled, not yet written
  std::optional<std::vector<uint8_t>> record_;  // entered and not yet read
  bool after_carriage_return_ = false;
};

}  // namespace tormel::engine::s370x
