#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/hw/s370x/s370_device.h"
#include "engine/platform/chardev.h"

namespace tormel::engine::s370x {

inline constexpr uint8_t kCommandNoOperation = 0x03;
inline constexpr uint8_t kCommandSense = 0x04;
inline constexpr uint8_t kCommandSenseId = 0xE4;

inline constexpr uint8_t kSenseCommandReject = 0x80;
inline constexpr uint8_t kSenseInterventionRequired = 0x40;
inline constexpr uint8_t kSenseEquipmentCheck = 0x10;
inline constexpr uint8_t kSenseOperationCheck = 0x01;

// What the consoles and the unit-record devices share: a character device, and one sense byte that
// SENSE reports and every command clears.
//
// A command whose output the character device's client has not yet taken keeps the device busy
// until it has, as a slow terminal would; only this device waits, never the machine.
class S370CharacterDevice : public S370Device {
 public:
  static const TypeInfo kType;

  using S370Device::S370Device;

  bool realize(EngineError& error) override;
  int exec(uint8_t command, S370ChannelProgram& program) final;

 protected:
  // Runs any command but SENSE.
  virtual int run_command(uint8_t command, S370ChannelProgram& program) = 0;
  // What SENSE reports when no error is recorded.
  virtual uint8_t idle_sense() const { return 0; }

  // Records the sense byte and returns unit check with device end.
  uint8_t unit_check(uint8_t sense);
  void clear_sense() { sense_ = 0; }

  // The data of a write command as printable text, cut to `columns`.
  static std::string fetch_text(S370ChannelProgram& program, size_t columns);
  // The same without its trailing blanks.
  static std::string fetch_line(S370ChannelProgram& program, size_t columns);

  // Writes printed or punched output and returns the ending status. Output for which there is no
  // character device is dropped; output that one fails to take is an equipment check.
  uint8_t put_out(std::string_view text);

  CharFrontend chardev_;

 private:
  static void class_init(ObjectClass& klass);

  void release_held_status();

  uint8_t sense_ = 0;
  // The ending status of the command that waits for its output to drain.
  std::optional<int> held_status_;
};

}  // namespace tormel::engine::s370x
