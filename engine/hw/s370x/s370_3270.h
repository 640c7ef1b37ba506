#pragma once

#include <optional>
#include <vector>

#include "engine/hw/s370x/character_device.h"
#include "engine/hw/s370x/tn3270_stream.h"

namespace tormel::engine::s370x {

// A local 3270 display whose screen and keyboard are a TN3270 client. It is ready from the arrival
// of the client's terminal type to the end of the connection.
class S370Display3270 : public S370CharacterDevice {
 public:
  static const TypeInfo kType;

  S370Display3270() : S370CharacterDevice(kType) {}

  bool realize(EngineError& error) override;
  void halt() override { record_.reset(); }

 private:
  int run_command(uint8_t command, S370ChannelProgram& program) override;
  int write(uint8_t remote_command, S370ChannelProgram& program);
  int send(uint8_t remote_command, std::span<const uint8_t> data, int status_when_sent);
  uint8_t store_record(S370ChannelProgram& program);
  int not_ready();

  void receive(std::string_view bytes);
  void connect_terminal();
  void accept_record();
  void drop_terminal();

  Tn3270Parser parser_;
  bool terminal_present_ = false;
  bool extended_ = false;                       // the terminal takes structured fields
  std::optional<std::vector<uint8_t>> record_;  // received and not yet read
};

}  // namespace tormel::engine::s370x
