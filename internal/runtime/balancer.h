#pragma once

#include <cstdint>
#include <string>

#include "pkg/base/log.h"
#include "pkg/domain/execution_space.h"
#include "pkg/resources/socket.h"

namespace tormel::runtime {

// The processor and I/O weight of an Execution Space's share, 1 to 10000.
int64_t WeightFor(const domain::ExecutionSpace& space);

// The most main storage the guest may come to hold.
uint64_t EffectiveMemory(const domain::ExecutionSpace& space);

// Divides the machine among the engines as far as the Node allows. Everything here is best effort:
// failures are logged and fail nothing.
class Balancer {
 public:
  Balancer(std::string socket_path, Logger log)
      : helper_{std::move(socket_path)}, log_(std::move(log)) {}

  void place(const Context& ctx, int64_t pid, const domain::ExecutionSpace& space,
             const std::string& actor) const;
  void forget(const std::string& id) const;

  // Makes the out-of-memory killer take this process before the daemon.
  void ShedFirst(int64_t pid) const;

 private:
  resources::Socket helper_;
  Logger log_;
};

}  // namespace tormel::runtime
