#pragma once

#include "engine/platform/cpu.h"

namespace tormel::engine {

// Stands where a processor is not emulated: it has a thread and a counter, and never wakes.
class IdleCpu : public Cpu {
 public:
  static constexpr TypeInfo kType{.name = "idle-cpu", .parent = &Cpu::kType};

  IdleCpu() : Cpu(kType) {}

  void exec() override { set_halted(true); }
  bool has_work() override { return false; }
};

}  // namespace tormel::engine
