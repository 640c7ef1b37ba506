#pragma once

#include <cstdint>
#include <string>

#include "engine/platform/machine.h"
#include "engine/system/engine_main.h"

namespace tormel::engine {

// The z/Architecture channel-I/O machine. It has storage and processor threads but no emulated
// processor, so it runs no guest code.
class S390CcwMachine : public Machine {
 public:
  static const TypeInfo kType;

  explicit S390CcwMachine(const TypeInfo& type);

  bool realize(EngineError& error) override;
  bool runs_guest_code() const override { return false; }

 private:
  static void class_init(ObjectClass& klass);
  bool set_loadparm(std::string loadparm, EngineError& error);

  std::string loadparm_;
};

// The machine of every z/Architecture Execution Space: it knows its name and numeric id.
class TormelCcwMachineState : public S390CcwMachine {
 public:
  static const TypeInfo kType;

  TormelCcwMachineState() : S390CcwMachine(kType) {}

  const std::string& execution_space_name() const { return execution_space_name_; }
  uint16_t execution_space_id() const { return execution_space_id_; }

 private:
  static void class_init(ObjectClass& klass);
  bool set_execution_space_name(std::string name, EngineError& error);
  bool set_execution_space_id(uint16_t id, EngineError& error);

  std::string execution_space_name_ = "tormel";
  uint16_t execution_space_id_ = 1;
};

// Adds the machine and the devices that it accepts.
void tormel_ccw_register_types(TypeRegistry& registry);

bool qmp_query_execution_space(const System& system, QmpValue& info, EngineError& error);

}  // namespace tormel::engine
