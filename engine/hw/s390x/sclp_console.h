#pragma once

#include "engine/platform/chardev.h"
#include "engine/platform/device.h"

namespace tormel::engine::s390x {

// The guest's VT220 terminal on the service processor, on a character device that also carries
// the line-mode console's output.
class SclpConsole : public Device {
 public:
  static const TypeInfo kType;

  SclpConsole();
  ~SclpConsole() override;

  bool realize(EngineError& error) override;

 private:
  static void class_init(ObjectClass& klass);

  CharFrontend chardev_;
  class Sclp* sclp_ = nullptr;
};

}  // namespace tormel::engine::s390x
