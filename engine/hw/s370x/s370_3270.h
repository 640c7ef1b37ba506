#pragma once

#include "engine/hw/s370x/character_device.h"
#include "engine/hw/tn3270/display.h"

namespace tormel::engine::s370x {

// A local 3270 display whose screen and keyboard are a TN3270 client. It is ready from the arrival
// of the client's terminal type to the end of the connection.
class S370Display3270 : public S370CharacterDevice, private tn3270::DisplayEvents {
 public:
  static const TypeInfo kType;

  S370Display3270() : S370CharacterDevice(kType) {}

  bool realize(EngineError& error) override;
  void halt() override { display_.forget_record(); }

 private:
  int run_command(uint8_t command, S370ChannelProgram& program) override;
  int not_ready();

  void terminal_connected() override;
  void record_arrived() override;
  void terminal_lost() override;

  tn3270::Display3270 display_{chardev_, *this};
};

}  // namespace tormel::engine::s370x
