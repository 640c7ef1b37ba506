#pragma once

#include "engine/platform/object.h"

namespace tormel::engine {

// A piece of emulated hardware. Its hooks run with the big lock held; its destructor undoes
// `realize`.
class Device : public Object {
 public:
  static constexpr TypeInfo kType{.name = "device"};

  using Object::Object;

  // Runs at every system reset, the one at start-up included, while the processors are paused.
  virtual void reset() {}
};

}  // namespace tormel::engine
