#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/platform/machine.h"

namespace tormel::engine {

// A uniprocessor System/370 with at most 16 MiB of storage.
class TormelS370xMachine : public Machine {
 public:
  static const TypeInfo kType;

  TormelS370xMachine();

  bool realize(Error& error) override;
  bool runs_guest_code() const override { return false; }

 private:
  static void class_init(ObjectClass& klass);
  bool set_ipl_device(std::string text, Error& error);

  std::optional<std::string> ipl_record_;
  std::optional<std::string> ipl_device_;
  bool s370_ext_ = true;
};

// Adds the machine and its devices.
void tormel_s370x_register_types(TypeRegistry& registry);

}  // namespace tormel::engine
