#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tormel::runtime {

// A running Execution Space and the memory it holds.
struct Holder {
  std::string Name;
  uint64_t MemoryBytes = 0;
};

// How much of what a Node allocates to Execution Spaces is in use. Advice, not a reservation.
struct Headroom {
  uint64_t AllocatableBytes = 0;
  uint64_t HeldBytes = 0;
  std::vector<Holder> Holders;  // Largest first.

  uint64_t Free() const { return AllocatableBytes > HeldBytes ? AllocatableBytes - HeldBytes : 0; }
};

// What an operator is told when `name` starts although it needs more than is free.
std::string OvercommitMessage(const std::string& name, uint64_t needed_bytes,
                              const Headroom& headroom);

}  // namespace tormel::runtime
