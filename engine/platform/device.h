#pragma once

#include "engine/platform/object.h"

namespace tormel::engine {

class Machine;

// A piece of emulated hardware. Its hooks run with the big lock held; its destructor undoes
// `realize`.
class Device : public Object {
 public:
  static constexpr TypeInfo kType{.name = "device"};

  using Object::Object;

  // Runs at every system reset, the one at start-up included, while the processors are paused.
  virtual void reset() {}

  // The machine that the device is part of, given before its properties are set, and through which
  // `realize` reaches the bus it goes on. Null outside a machine.
  Machine* machine() const { return machine_; }
  void set_machine(Machine& machine) { machine_ = &machine; }

 private:
  Machine* machine_ = nullptr;
};

}  // namespace tormel::engine
