#pragma once

#include <sys/types.h>

#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace tormel::engine {

// A named thread whose kernel id is known, so that the daemon can place it on host processors.
// Destruction asks the body to stop and waits for it.
class HostThread {
 public:
  HostThread(const std::string& name, std::function<void(std::stop_token)> body);

  pid_t id() const { return id_; }

 private:
  pid_t id_ = 0;
  std::jthread thread_;
};

}  // namespace tormel::engine
