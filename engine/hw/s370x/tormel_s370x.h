#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/hw/s370x/s370_channel.h"
#include "engine/platform/machine.h"

namespace tormel::engine::s370x {

class S370Cpu;

// A uniprocessor System/370 with at most 16 MiB of storage.
class TormelS370xMachine : public Machine, public S370ChannelMachine {
 public:
  static const TypeInfo kType;

  TormelS370xMachine();

  bool realize(EngineError& error) override;
  // Performs the initial program load. Storage and its keys are not cleared. A load from a device
  // that fails is reported and leaves the processor in a disabled wait.
  bool reset(EngineError& error) override;
  bool runs_guest_code() const override { return true; }
  S370Channel* channel() override { return channel_ ? &*channel_ : nullptr; }

 private:
  static void class_init(ObjectClass& klass);
  bool set_ipl_device(std::string text, EngineError& error);

  bool load_from_device(uint16_t device_address);
  bool load_from_file(const std::string& path, EngineError& error);

  std::optional<std::string> ipl_record_;
  std::optional<std::string> ipl_device_;
  bool s370_ext_ = true;
  std::vector<uint8_t> storage_keys_;
  S370Cpu* cpu_ = nullptr;
  std::optional<S370Channel> channel_;
};

// Adds the machine and its devices.
void tormel_s370x_register_types(TypeRegistry& registry);

}  // namespace tormel::engine::s370x
